#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/clock.hpp"

namespace morvelle {

// How long an outcome stays in the window, and in how many frames at least: the GUI lays a new
// layer out unseen in its first frame, and a software-rendered frame can take longer than the
// whole duration, so a notice is drawn in a few frames however slow they are.
inline constexpr std::chrono::seconds kNoticeDuration{6};
inline constexpr int kNoticeMinFrames = 3;

// The one short notice the window shows above the control bar: the latest outcome worth telling
// (a recording saved or stopped by an error, recordings recovered). Its time runs from the first
// frame that shows it, so one posted while the loop was blocked (finishing a recording) or before
// a slow first frame is still seen for the whole kNoticeDuration. Pure state; the caller passes
// the time.
class NoticeBoard {
public:
  // Replaces whatever is shown.
  void post(std::string text);
  // The text for a frame drawn at `now`; empty when there is none or it has been up long enough.
  std::string show(Instant now);

private:
  std::string text_;
  std::optional<Instant> shown_since_;
  int frames_shown_ = 0;
};

} // namespace morvelle
