/*
 * Resamples interleaved device frames by linear interpolation between neighbouring frames, taking
 * step_ device frames per output frame, and carries the fractional position and the last frame of
 * each call into the next, so successive buffers join without a seam. After each call with frames,
 * measure() keeps the least delayed arrival of the current kWindow. When a window closes,
 * close_window() fits a least-squares line through those points to get the device rate, then adds
 * a correction that works off the position error.
 */
#include "audio/clock_drift.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace morvelle {

namespace {

double seconds_of(Nanos span) { return std::chrono::duration<double>(span).count(); }

} // namespace

ClockDrift::ClockDrift(std::uint32_t sample_rate, std::uint16_t channels, Instant start)
    : rate_(std::max<std::uint32_t>(sample_rate, 1)), channels_(std::max<std::uint16_t>(channels, 1)), start_(start),
      previous_(channels_, 0.0f), window_start_(start) {}

std::span<const float> ClockDrift::convert(std::span<const float> in, Instant now) {
  const std::size_t frames = in.size() / channels_;
  const std::size_t width = channels_;
  std::size_t first = 0;
  // The very first frame has no predecessor, so it becomes device frame 0 in previous_ and is
  // consumed, not interpolated; count excludes it.
  if (!has_previous_ && frames > 0) {
    std::copy_n(in.begin(), width, previous_.begin());
    has_previous_ = true;
    previous_index_ = 0;
    first = 1;
  }
  // Frame k counted from previous_ (k = 0) through the new ones.
  const std::size_t count = frames - first;
  const auto frame = [&](std::size_t k) { return k == 0 ? previous_.data() : in.data() + (first + k - 1) * width; };
  // Upper bound on outputs: with count 480, position_ 0.3 and step_ 1.0 it gives ceil(479.7) + 1 =
  // 481 slots, while the loop makes 480 (positions 0.3 through 479.3).
  const auto produced =
      static_cast<std::size_t>(std::max(0.0, std::ceil((static_cast<double>(count) - position_) / step_)) + 1.0);
  if (out_.size() < produced * width) out_.resize(produced * width);
  std::size_t made = 0;
  while (position_ < static_cast<double>(count) && made < produced) {
    const auto k = static_cast<std::size_t>(position_);
    const auto fraction = static_cast<float>(position_ - static_cast<double>(k));
    const float* a = frame(k);
    const float* b = frame(k + 1);
    float* out = out_.data() + made * width;
    for (std::size_t c = 0; c < width; ++c)
      out[c] = a[c] + (b[c] - a[c]) * fraction;
    ++made;
    position_ += step_;
  }
  // Rebase onto the last input frame: a position of 480.3 after 480 frames becomes 0.3 past the
  // new previous_.
  if (count > 0) {
    position_ -= static_cast<double>(count);
    previous_index_ += static_cast<std::int64_t>(count);
    std::copy_n(frame(count), width, previous_.begin());
  }
  device_frames_ += frames;
  output_frames_ += made;
  if (frames > 0) measure(now);
  return {out_.data(), made * width};
}

void ClockDrift::measure(Instant now) {
  if (now - window_start_ >= kWindow) {
    close_window();
    window_start_ = now;
  }
  const double seconds = seconds_of(now - start_);
  const double last_frame = static_cast<double>(device_frames_ - 1);
  // A larger lead means an earlier arrival relative to the nominal rate, so the window keeps the
  // largest.
  const double lead = last_frame - rate_ * seconds;
  if (window_has_point_ && lead <= best_lead_) return;
  window_has_point_ = true;
  best_lead_ = lead;
  best_seconds_ = seconds;
  best_frame_ = last_frame;
  // The output index the arrival's last frame lands on.
  best_output_ = static_cast<double>(output_frames_) + (last_frame - next_position()) / step_;
}

void ClockDrift::close_window() {
  if (!window_has_point_) return;
  window_has_point_ = false;
  // The first point defines offset_, so its own error is zero.
  if (n_ == 0.0) {
    origin_seconds_ = best_seconds_;
    origin_frame_ = best_frame_;
    offset_ = best_output_ - rate_ * best_seconds_;
  }
  double error = best_output_ - (rate_ * best_seconds_ + offset_);
  if (std::abs(error) > kRestartSeconds * rate_) {
    // Lost or stalled sound, not a clock: measure afresh from here.
    n_ = sum_t_ = sum_f_ = sum_tt_ = sum_tf_ = 0.0;
    origin_seconds_ = best_seconds_;
    origin_frame_ = best_frame_;
    offset_ = best_output_ - rate_ * best_seconds_;
    error = 0.0;
  }
  const double t = best_seconds_ - origin_seconds_;
  const double f = best_frame_ - origin_frame_;
  n_ += 1.0;
  sum_t_ += t;
  sum_f_ += f;
  sum_tt_ += t * t;
  sum_tf_ += t * f;
  double ratio = step_;
  const double spread = n_ * sum_tt_ - sum_t_ * sum_t_;
  // Slope of frame over seconds divided by the rate: 48 004.8 frames per second at 48 000 gives a
  // ratio of 1.0001.
  if (n_ >= 2.0 && spread > 0.0) ratio = (n_ * sum_tf_ - sum_t_ * sum_f_) / spread / rate_;
  ratio = std::clamp(ratio, 1.0 - kMaxDrift, 1.0 + kMaxDrift);
  // Output ahead of where the device's frames belong: take the input faster for a while.
  step_ = std::clamp(ratio * (1.0 + error / (rate_ * kHorizonSeconds)), 1.0 - kMaxDrift, 1.0 + kMaxDrift);
}

} // namespace morvelle
