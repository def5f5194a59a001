#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "common/clock.hpp"

namespace morvelle {

// How long an outcome stays in the window, and in how many frames at least: the GUI lays a new
// layer out unseen in its first frame, and a software-rendered frame can take longer than the
// whole duration, so a notice is drawn in a few frames however slow they are.
inline constexpr std::chrono::seconds kNoticeDuration{6};
inline constexpr int kNoticeMinFrames = 3;

// Notices waiting their turn beyond this many are dropped, the oldest first: a state that flips
// on and off must not keep the window busy for minutes.
inline constexpr std::size_t kMaxWaitingNotices = 8;

// The short notices the window shows above the control bar, one at a time: the outcomes worth
// telling (a recording saved or stopped by an error, recordings recovered), each in turn, so that
// two finishes that end together are both seen. A notice's time runs from the first frame that
// shows it, so one posted while the loop was blocked or before a slow first frame is still seen
// for the whole kNoticeDuration. Pure state; the caller passes the time.
class NoticeBoard {
public:
  // Queues `text` after those still to be shown.
  void post(std::string text);
  // The text for a frame drawn at `now`; empty when there is none left to show.
  std::string show(Instant now);

private:
  std::deque<std::string> texts_; // the front one is shown
  std::optional<Instant> shown_since_;
  int frames_shown_ = 0;
};

} // namespace morvelle
