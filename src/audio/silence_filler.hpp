#pragma once

#include <cstddef>
#include <cstdint>

#include "common/clock.hpp"

namespace morvelle {

// A loopback stream delivers nothing while nothing plays. This keeps the count of delivered
// sample frames in step with the wall clock, so the analysis decays and a recording's audio keeps
// its real length: once the stream has been quiet for a while, or delivers far less than real
// time, the missing time is owed as silence. A stream that flows at about real-time rate is never
// interrupted: its small lead or lag is the device's clock, which the filler follows. Plain
// logic; the back end asks it on a steady tick.
class SilenceFiller {
public:
  // The stream has been quiet this long: whatever is missing up to now is filled.
  static constexpr Nanos kQuietGap{100'000'000};
  // A stream that delivers far less than real time is topped up at this lag.
  static constexpr Nanos kMaxLag{250'000'000};
  // After a longer stall (a suspended machine) only this much is filled; the rest is forgotten.
  static constexpr Nanos kMaxCatchUp{5'000'000'000};
  // How often a back end should call silence_due.
  static constexpr Nanos kTick{25'000'000};
  // The delivery rate is judged over windows of this length...
  static constexpr Nanos kRateWindow{1'000'000'000};
  // ...and a window that brought at least this share of real time counts as flowing.
  static constexpr double kFlowingShare = 0.5;

  SilenceFiller(std::uint32_t sample_rate, Instant start);

  // `frames` sample frames arrived from the device. Returns how many frames at the front of them
  // to drop: late data for time that silence has already stood in for (a stalled capture thread)
  // would otherwise make the sound outgrow the clock and lag behind the picture.
  [[nodiscard]] std::size_t on_data(std::size_t frames, Instant now);
  // Frames of silence to deliver now; they count as delivered.
  std::size_t silence_due(Instant now);

private:
  std::uint64_t frames_until(Instant now) const;
  // Moves frame 0 so that the clock owes nothing and holds no credit at `now`.
  void anchor_at(Instant now);
  // Closes the rate window once it is long enough; true when it did.
  bool close_window(Instant now);

  std::uint32_t sample_rate_;
  Instant anchor_; // the instant frame 0 belongs to
  std::uint64_t delivered_ = 0;
  Instant last_data_at_;
  std::uint64_t silence_since_data_ = 0; // silence delivered since the last real data
  Instant window_start_;
  std::uint64_t window_frames_ = 0; // real frames that arrived in the current window
  bool flowing_ = false;            // the last closed window brought near real-time data
};

} // namespace morvelle
