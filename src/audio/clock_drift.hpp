#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/clock.hpp"

namespace morvelle {

// A sound card's clock runs a little fast or slow against the system's (tens of parts per
// million, or much more on a network sink), while the picture runs on the system clock. This
// measures the device's clock from when its packets arrive and resamples its sound onto the
// system clock, so the sound of a long recording stays with its picture.
//
// In each window the arrival least delayed against the nominal rate stands for the device's true
// position (delays only ever make data late). The slope through those points is the device's
// rate; the output is steered so that each of those device frames lands at its instant, an error
// being worked off over kHorizonSeconds. Positions, not rates, are what is held, so estimation
// errors do not pile up over hours. Plain logic with the arrival instant given.
class ClockDrift {
public:
  static constexpr Nanos kWindow{1'000'000'000};
  static constexpr double kHorizonSeconds = 5.0;
  // A clock is never off by more than this; a larger apparent rate is a stall or lost sound.
  static constexpr double kMaxDrift = 0.02;
  // A position error this large is lost or stalled sound (the silence filler's business): the
  // measurement starts over from there instead of stretching the sound to make it up.
  static constexpr double kRestartSeconds = 0.25;

  ClockDrift(std::uint32_t sample_rate, std::uint16_t channels, Instant start);

  // Interleaved frames `in` arrived at `now`; returns them on the system clock, valid until the
  // next call. Allocates only for a buffer larger than every one before.
  std::span<const float> convert(std::span<const float> in, Instant now);

  // Device frames per output frame now.
  double step() const { return step_; }
  // The device frame (fractional) the next output frame is taken from.
  double next_position() const { return static_cast<double>(previous_index_) + position_; }
  std::uint64_t output_frames() const { return output_frames_; }

private:
  void measure(Instant now);
  void close_window();

  double rate_;
  std::uint16_t channels_;
  Instant start_;
  // Resampling: previous_ is device frame previous_index_; the next output lies position_
  // frames after it.
  std::vector<float> previous_;
  bool has_previous_ = false;
  std::int64_t previous_index_ = -1;
  double position_ = 0.0;
  double step_ = 1.0;
  std::uint64_t device_frames_ = 0;
  std::uint64_t output_frames_ = 0;
  std::vector<float> out_;

  // The current window's least delayed arrival.
  Instant window_start_;
  bool window_has_point_ = false;
  double best_lead_ = 0.0;    // device frames ahead of the nominal rate
  double best_seconds_ = 0.0; // arrival, from start_
  double best_frame_ = 0.0;   // the arrival's last device frame
  double best_output_ = 0.0;  // the output index that frame lands on

  // Least squares through the points since the measurement (re)started.
  double n_ = 0.0, sum_t_ = 0.0, sum_f_ = 0.0, sum_tt_ = 0.0, sum_tf_ = 0.0;
  double origin_seconds_ = 0.0; // points are taken relative to the first one, for precision
  double origin_frame_ = 0.0;
  double offset_ = 0.0; // output index - rate x seconds, fixed at the first point
};

} // namespace morvelle
