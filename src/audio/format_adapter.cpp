/*
 * Converts interleaved f32 frames to another channel layout and rate. convert first remixes every
 * whole input frame into remixed_, then interpolates linearly between neighbouring remixed frames.
 * previous_ carries the last remixed frame of one buffer over as the left neighbour for the next,
 * and position_ keeps the fractional read position between calls.
 */
#include "audio/format_adapter.hpp"

#include <algorithm>

namespace morvelle {

// Rates and channel counts of zero are raised to 1, so the divisions in convert and remix never
// divide by zero.
FormatAdapter::FormatAdapter(std::uint32_t in_rate, std::uint16_t in_channels, std::uint32_t out_rate,
                             std::uint16_t out_channels)
    : in_rate_(std::max<std::uint32_t>(in_rate, 1)), in_channels_(std::max<std::uint16_t>(in_channels, 1)),
      out_rate_(std::max<std::uint32_t>(out_rate, 1)), out_channels_(std::max<std::uint16_t>(out_channels, 1)),
      previous_(out_channels_, 0.0f) {}

void FormatAdapter::remix(const float* in, float* out) const {
  if (in_channels_ == out_channels_) {
    std::copy(in, in + in_channels_, out);
  } else if (out_channels_ == 1) {
    float sum = 0.0f;
    for (std::uint16_t c = 0; c < in_channels_; ++c)
      sum += in[c];
    out[0] = sum / static_cast<float>(in_channels_);
  } else if (in_channels_ == 1) {
    std::fill(out, out + out_channels_, in[0]);
  } else if (in_channels_ > kFoldAbove) {
    // More channels than any known layout: each output takes the mean of every out_channels-th
    // input from its own on (left the even, right the odd ones for stereo).
    for (std::uint16_t c = 0; c < out_channels_; ++c) {
      float sum = 0.0f;
      std::uint16_t n = 0;
      // Example: 10 inputs to stereo gives output 0 the mean of inputs 0, 2, 4, 6 and 8 (n = 5),
      // and output 1 the mean of inputs 1, 3, 5, 7 and 9.
      for (std::uint16_t i = c; i < in_channels_; i = static_cast<std::uint16_t>(i + out_channels_), ++n)
        sum += in[i];
      out[c] = sum / static_cast<float>(n);
    }
  } else {
    for (std::uint16_t c = 0; c < out_channels_; ++c)
      out[c] = c < in_channels_ ? in[c] : 0.0f;
  }
}

std::span<const float> FormatAdapter::convert(std::span<const float> in) {
  // A trailing partial frame is dropped.
  const std::size_t frames = in.size() / in_channels_;
  const std::size_t width = out_channels_;
  if (remixed_.size() < frames * width) remixed_.resize(frames * width);
  for (std::size_t i = 0; i < frames; ++i)
    remix(in.data() + i * in_channels_, remixed_.data() + i * width);

  std::size_t first = 0;
  // On the very first buffer, frame 0 becomes previous_ itself, so output starts exactly on it.
  if (!has_previous_ && frames > 0) {
    std::copy(remixed_.begin(), remixed_.begin() + static_cast<std::ptrdiff_t>(width), previous_.begin());
    has_previous_ = true;
    first = 1;
  }
  // Frame k of this call is previous_ for k = 0, else remixed_ frame first + k - 1.
  const std::size_t count = frames - first;
  const auto frame = [&](std::uint64_t k) {
    return k == 0 ? previous_.data() : remixed_.data() + (first + k - 1) * width;
  };
  const std::uint64_t end = static_cast<std::uint64_t>(count) * out_rate_;
  // The loop takes ceil((end - position_) / in_rate) steps. Example: in_rate 2, out_rate 1, count
  // 4: end is 4, position_ 0, so 3 / 2 + 1 = 2 outputs, at positions 0 and 2.
  const std::size_t produced = position_ < end ? static_cast<std::size_t>((end - position_ - 1) / in_rate_ + 1) : 0;
  if (out_.size() < produced * width) out_.resize(produced * width);
  float* out = out_.data();
  for (; position_ < end; position_ += in_rate_) {
    const std::uint64_t k = position_ / out_rate_;
    const float fraction = static_cast<float>(static_cast<double>(position_ % out_rate_) / out_rate_);
    const float* a = frame(k);
    // position_ < end keeps k + 1 at most count.
    const float* b = frame(k + 1);
    for (std::size_t c = 0; c < width; ++c)
      *out++ = a[c] + (b[c] - a[c]) * fraction;
  }
  if (count > 0) {
    // Rebases position_ onto the frame that now becomes previous_.
    position_ -= end;
    const float* last = frame(count);
    std::copy(last, last + width, previous_.begin());
  }
  return {out_.data(), produced * width};
}

} // namespace morvelle
