#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/beat_grid.hpp"
#include "audio/sample_format.hpp"

namespace morvelle {

// How loud sound must be before it can carry a beat: a band quieter than this (mean square of
// full scale, about -80 dBFS) counts as silence.
inline constexpr float kOnsetSilenceEnergy = 1e-8f;
// A band's energy is measured against the loudest recent sound; whatever lies further below it
// than this counts as silence, so turning the volume down changes nothing, and a quiet hi-hat
// that rises out of nothing is no onset.
inline constexpr float kOnsetRelativeFloor = 3e-3f; // -25 dB
// How fast that reference forgets a loud passage (per second, as a factor on energy).
inline constexpr float kOnsetReferenceDecayPerSecond = 0.7f;

// One step of the detection function per 10 ms of sound; the energy is taken over two steps.
inline constexpr float kOnsetStepSeconds = 0.01f;
// The threshold adapts to the detection function of the last few seconds.
inline constexpr std::size_t kOnsetHistorySteps = 300;
// The first steps after the format is known only fill the history.
inline constexpr std::size_t kOnsetWarmUpSteps = 30;
// Rise in dB (weighted over the bands) that counts as an onset at the least.
inline constexpr float kOnsetMinimumRise = 4.0f;
// Threshold: the median of the history plus this share of the distance to its upper percentile.
inline constexpr float kOnsetSpreadShare = 0.6f;
inline constexpr float kOnsetUpperPercentile = 0.97f;

// Decides, from the sound itself, when a beat starts: the energy of four frequency bands is
// followed in dB, its rises are summed, and a rise
// that stands out against the recent ones is an onset; a BeatGrid keeps the onsets that fall on
// the beat. Levels are relative to the loudest recent sound, so volume does not matter. Holds no heap memory: it can
// run on the capture thread.
class BeatDetector {
public:
  static constexpr std::size_t kBands = 4;

  // Silent until the stream's format is known.
  BeatDetector() = default;

  // Starts over for a stream of this format (sample_rate > 0, channels > 0; otherwise silent).
  void set_format(std::uint32_t sample_rate, std::uint16_t channels);

  // One buffer of interleaved values, whole frames; whether a beat starts in it. Values that are
  // not finite count as 0.
  template <typename T> bool feed(std::span<const T> values) {
    if (channels_ == 0) return false;
    bool onset = false;
    const float scale = 1.0f / static_cast<float>(channels_);
    for (std::size_t start = 0; start + channels_ <= values.size(); start += channels_) {
      float mono = 0.0f;
      for (std::size_t c = 0; c < channels_; ++c) {
        const float x = sample_to_f32(values[start + c]);
        mono += std::isfinite(x) ? x : 0.0f;
      }
      onset |= add_sample(std::isfinite(mono) ? mono * scale : 0.0f);
    }
    return onset;
  }

  // The detection function of the latest step and the threshold it was held against (dB).
  float strength() const { return strength_; }
  float threshold() const { return threshold_; }

private:
  // Direct form I biquad section.
  struct Biquad {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double run(double x) {
      const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      return y;
    }
  };
  static constexpr std::size_t kSectionsPerBand = 2;

  bool add_sample(float x) {
    for (std::size_t b = 0; b < kBands; ++b) {
      double y = x;
      for (auto& section : filters_[b])
        y = section.run(y);
      step_energy_[b] += y * y;
    }
    if (++step_fill_ < step_frames_) return false;
    return end_step();
  }

  bool end_step();
  float adaptive_threshold();

  std::array<std::array<Biquad, kSectionsPerBand>, kBands> filters_{};
  std::uint16_t channels_ = 0;
  std::uint32_t step_frames_ = 0;
  std::uint32_t step_fill_ = 0;
  std::array<double, kBands> step_energy_{};     // sum of squares of this step so far
  std::array<double, kBands> previous_energy_{}; // of the previous step
  std::array<float, kBands> previous_db_{};
  float reference_ = 0.0f; // loudest recent energy of a step, decaying
  float reference_decay_ = 1.0f;
  std::size_t steps_ = 0;
  bool above_ = false;
  float strength_ = 0.0f;
  float threshold_ = 0.0f;
  std::array<float, kOnsetHistorySteps> history_{};
  std::array<float, kOnsetHistorySteps> scratch_{};
  std::size_t history_next_ = 0;
  std::size_t history_fill_ = 0;
  BeatGrid grid_;
};

} // namespace morvelle
