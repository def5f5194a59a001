#pragma once

#include "common/clock.hpp"
#include "platform/precise_sleeper.hpp"

namespace morvelle {

// The time source that paces the writer; tests drive a simulated one.
class WriterClock {
public:
  virtual ~WriterClock() = default;
  virtual Instant now() = 0;
  virtual void sleep_until(Instant deadline) = 0;
};

// The monotonic clock, slept on as precisely as the system allows (a recording's ticks are
// 16.7 ms apart; a sleep that wakes on Windows' default 15.6 ms tick would lose many of them).
// Lives on the writer thread for the length of a recording.
class SteadyWriterClock final : public WriterClock {
public:
  explicit SteadyWriterClock(bool allow_high_resolution = true) : sleeper_(allow_high_resolution) {}
  Instant now() override { return MonoClock::now(); }
  void sleep_until(Instant deadline) override { sleeper_.sleep_until(deadline); }
  platform::PreciseSleeper::Method method() const { return sleeper_.method(); }

private:
  platform::PreciseSleeper sleeper_;
};

} // namespace morvelle
