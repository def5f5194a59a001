#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morvelle::synctest {

// The click track the tool plays: a short loud burst every `interval_seconds`, silence between.
// The first click starts at sample 0.
struct ClickTrack {
  std::uint32_t sample_rate = 48000;
  double interval_seconds = 0.8;

  // Sample frames from one click's start to the next one's.
  std::size_t period_frames() const;
  // The mono value of sample frame `index`.
  float value(std::uint64_t index) const;
  // Whether a click starts at sample frame `index`.
  bool starts_click(std::uint64_t index) const { return index % period_frames() == 0; }
};

// A click is this long: long enough that the capture buffer it starts in stands out as a beat
// however it is cut into buffers, short enough to have one sharp start.
inline constexpr double kClickSeconds = 0.008;
inline constexpr double kClickHz = 1000.0;
inline constexpr float kClickAmplitude = 0.9f;

// Where clicks start in a mono signal, in seconds from its first sample: each point where the
// magnitude reaches `threshold` after at least `min_gap_seconds` below it (the first one needs no
// gap before it). A click cut off by the signal's start still counts when it reaches the
// threshold.
std::vector<double> find_clicks(std::span<const float> mono, std::uint32_t sample_rate, float threshold,
                                double min_gap_seconds);

// Half the loudest magnitude in `mono`: a click threshold that does not depend on how the encoder
// and the downmix scaled the track. 0 for silence.
float half_peak(std::span<const float> mono);

} // namespace morvelle::synctest
