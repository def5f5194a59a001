#pragma once

#include <memory>

#include "common/clock.hpp"

namespace morvelle::platform {

// Sleeps until a monotonic deadline as closely as the system allows. On Windows an ordinary sleep
// wakes on the system timer tick (15.6 ms by default), so a 60 fps schedule would wake late on
// most ticks; this waits on a high-resolution waitable timer instead, or, where the system
// refuses one, raises the timer resolution to 1 ms for the sleeper's life. Elsewhere the
// standard sleep is already precise. One thread at a time.
class PreciseSleeper {
public:
  enum class Method {
    Standard,            // std::this_thread::sleep_until
    HighResolutionTimer, // a waitable timer created with CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
    RaisedTimerPeriod,   // timeBeginPeriod(1) and an ordinary waitable timer
  };

  // The best method this system offers. `allow_high_resolution` false skips the high-resolution
  // timer, as on Windows before 10 version 1803 (for tests and the benchmark).
  explicit PreciseSleeper(bool allow_high_resolution = true);
  ~PreciseSleeper();
  PreciseSleeper(const PreciseSleeper&) = delete;
  PreciseSleeper& operator=(const PreciseSleeper&) = delete;

  // Returns at once for a deadline that has passed; never before the deadline otherwise.
  void sleep_until(Instant deadline);
  Method method() const { return method_; }

private:
  struct Timer;
  Method method_ = Method::Standard;
  std::unique_ptr<Timer> timer_;
};

} // namespace morvelle::platform
