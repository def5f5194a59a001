#pragma once

#include <cstddef>
#include <cstdint>

#include "common/clock.hpp"

namespace morvelle {

// A loopback stream delivers nothing while nothing plays. This keeps the count of delivered
// sample frames in step with the wall clock, so the analysis decays and a recording's audio keeps
// its real length: once the stream has been quiet for longer than its own lumps, or delivers far
// less than real time, the missing time is owed as silence. A stream that flows at about
// real-time rate is never interrupted, however lumpy: the longest gap between deliveries of a
// flowing stream is learnt and never counts as quiet. Data that arrives late for time silence
// already stood in for (a stalled program or capture thread) is dropped whole, so every later
// sample keeps its place. Plain logic; the back end asks it on a steady tick.
class SilenceFiller {
public:
  // The stream has been quiet this long (or longer than its lumps): whatever is missing up to now
  // is filled.
  static constexpr Nanos kQuietGap{100'000'000};
  // A gap between deliveries counts as quiet only when it is this much longer than the lumps.
  static constexpr double kLumpMargin = 1.5;
  // Longer gaps are stalls, never lumps of a flowing stream.
  static constexpr Nanos kMaxLump{500'000'000};
  // For this long after the latest data the silence leaves the stream's latest lump unfilled.
  static constexpr Nanos kLumpHold{1'500'000'000};
  // Late data is matched against the silence filled within this long before it.
  static constexpr Nanos kLateDataWindow{1'000'000'000};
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

  // The longest gap between deliveries of a flowing stream seen so far.
  Nanos lump() const { return lump_; }
  // How long the stream must deliver nothing before the missing time is filled.
  Nanos quiet_gap() const;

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
  // Silence delivered that late data may still stand for, and when the latest was.
  std::uint64_t late_credit_ = 0;
  Instant last_silence_at_;
  Nanos lump_{0};
  Nanos window_longest_gap_{0};
  Instant window_start_;
  std::uint64_t window_frames_ = 0; // real frames that arrived in the current window
  bool flowing_ = false;            // the last closed window brought near real-time data
};

} // namespace morvelle
