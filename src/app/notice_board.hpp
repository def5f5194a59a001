#pragma once

#include <chrono>
#include <string>

#include "common/clock.hpp"

namespace morvelle {

// How long an outcome stays in the window.
inline constexpr std::chrono::seconds kNoticeDuration{6};

// The one short notice the window shows above the control bar: the latest outcome worth telling
// (a recording saved or stopped by an error, recordings recovered), until it has been up for
// kNoticeDuration. Pure state; the caller passes the time.
class NoticeBoard {
public:
  // Replaces whatever is shown.
  void post(std::string text, Instant now);
  // The text to show at `now`; empty when there is none.
  std::string current(Instant now) const;

private:
  std::string text_;
  Instant posted_{};
};

} // namespace morvelle
