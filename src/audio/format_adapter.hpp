#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace morvelle {

// Carries a stream of interleaved f32 sample frames over to another channel count and rate, so a
// device that replaced the first one still feeds the analysis and the tap in the format they
// started with. Channels are matched by position: mono goes to every output, many channels to
// mono are averaged, surplus inputs are dropped and missing outputs stay silent; more than
// kFoldAbove inputs are folded onto the outputs in turn and averaged, so none is lost. The rate is
// changed by linear interpolation; positions are kept as exact fractions, so the output length
// never drifts from in_frames x out_rate / in_rate, however the input is cut into buffers.
class FormatAdapter {
public:
  FormatAdapter(std::uint32_t in_rate, std::uint16_t in_channels, std::uint32_t out_rate, std::uint16_t out_channels);

  // Converts whole input frames; the result stays valid until the next call. Allocates only when
  // a buffer is larger than every one before.
  std::span<const float> convert(std::span<const float> in);

  std::uint16_t in_channels() const { return in_channels_; }

  static constexpr std::uint16_t kFoldAbove = 8;

private:
  void remix(const float* in, float* out) const;

  std::uint32_t in_rate_;
  std::uint16_t in_channels_;
  std::uint32_t out_rate_;
  std::uint16_t out_channels_;
  // The last input frame (remixed) of the previous buffer, the left neighbour of the next output.
  std::vector<float> previous_;
  bool has_previous_ = false;
  // Where the next output frame lies, in input frames times out_rate, counted from previous_.
  std::uint64_t position_ = 0;
  std::vector<float> remixed_;
  std::vector<float> out_;
};

} // namespace morvelle
