#pragma once

#include <chrono>
#include <functional>

namespace morvelle {

using MonoClock = std::chrono::steady_clock;
using Instant = MonoClock::time_point;
using Nanos = std::chrono::nanoseconds;

// A clock that tests can replace.
using NowFn = std::function<Instant()>;
inline Instant real_now() { return MonoClock::now(); }

// Seconds of a duration as f32: whole seconds converted to f32 plus the nanoseconds converted to
// f32 and divided by 1e9. Negative durations count as zero.
inline float seconds_f32(Nanos d) {
  if (d.count() <= 0) return 0.0f;
  const auto whole = d.count() / 1'000'000'000;
  const auto nanos = d.count() % 1'000'000'000;
  return static_cast<float>(whole) + static_cast<float>(nanos) / 1'000'000'000.0f;
}

// Seconds from `earlier` to `later`, saturating at zero.
inline float seconds_between(Instant earlier, Instant later) {
  return seconds_f32(std::chrono::duration_cast<Nanos>(later - earlier));
}

} // namespace morvelle
