#pragma once

#include <cstddef>
#include <cstdint>

#include "common/clock.hpp"

namespace morvelle {

// A loopback stream delivers nothing while nothing plays. This keeps the count of delivered
// sample frames in step with the wall clock, so the analysis decays and a recording's audio keeps
// its real length: once the stream has been quiet for a while, or has fallen far behind, the
// missing time is owed as silence. Plain logic; the back end asks it on a steady tick.
class SilenceFiller {
public:
  // The stream has been quiet this long: whatever is missing up to now is filled.
  static constexpr Nanos kQuietGap{100'000'000};
  // A stream that delivers, but much slower than real time, is topped up at this lag.
  static constexpr Nanos kMaxLag{250'000'000};
  // After a longer stall (a suspended machine) only this much is filled; the rest is forgotten.
  static constexpr Nanos kMaxCatchUp{5'000'000'000};
  // How often a back end should call silence_due.
  static constexpr Nanos kTick{25'000'000};

  SilenceFiller(std::uint32_t sample_rate, Instant start);

  // `frames` sample frames (one value per channel) arrived from the device.
  void on_data(std::size_t frames, Instant now);
  // Frames of silence to deliver now; they count as delivered.
  std::size_t silence_due(Instant now);

private:
  std::uint64_t frames_until(Instant now) const;
  // Moves the start so that the clock owes nothing beyond what was delivered.
  void catch_up_to(Instant now);

  std::uint32_t sample_rate_;
  Instant anchor_; // the instant frame 0 belongs to
  std::uint64_t delivered_ = 0;
  Instant last_data_at_;
};

} // namespace morvelle
