/*
 * Makes the click track's samples and finds where clicks start in a decoded signal.
 * ClickTrack::value repeats a cosine burst lasting kClickSeconds at the start of each period and
 * returns 0 elsewhere. find_clicks compares each sample's magnitude with a threshold, usually
 * half_peak of the same signal, and reports a start only after a long enough quiet run.
 */
#include "click_track.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace morvelle::synctest {

std::size_t ClickTrack::period_frames() const {
  // The period is rounded to whole frames and held at 1 or more, so the modulo in value and
  // starts_click never divides by zero; 0.8 s at 48000 Hz gives 38400.
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(interval_seconds * sample_rate)));
}

float ClickTrack::value(std::uint64_t index) const {
  const std::uint64_t in_period = index % period_frames();
  // 0.008 s at 48000 Hz gives 384 frames of burst, followed by silence to the end of the period.
  const auto click_frames = static_cast<std::uint64_t>(std::llround(kClickSeconds * sample_rate));
  if (in_period >= click_frames) return 0.0f;
  // Starts at full height so that the click has one clear first sample.
  const double t = static_cast<double>(in_period) / sample_rate;
  return static_cast<float>(kClickAmplitude * std::cos(2.0 * std::numbers::pi * kClickHz * t));
}

std::vector<double> find_clicks(std::span<const float> mono, std::uint32_t sample_rate, float threshold,
                                double min_gap_seconds) {
  std::vector<double> clicks;
  if (sample_rate == 0 || threshold <= 0.0f) return clicks;
  const auto min_gap = static_cast<std::size_t>(std::llround(min_gap_seconds * sample_rate));
  // Starting the count at min_gap lets a click on sample 0 count as a start.
  std::size_t quiet = min_gap; // the signal's start counts as quiet
  for (std::size_t i = 0; i < mono.size(); ++i) {
    if (std::abs(mono[i]) >= threshold) {
      // The burst's own zero crossings reset quiet for only a few samples, so they never reach
      // min_gap and cannot open a second click inside one burst.
      if (quiet >= min_gap) clicks.push_back(static_cast<double>(i) / sample_rate);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return clicks;
}

float half_peak(std::span<const float> mono) {
  float peak = 0.0f;
  for (const float v : mono)
    peak = std::max(peak, std::abs(v));
  return peak / 2.0f;
}

} // namespace morvelle::synctest
