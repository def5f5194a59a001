/*
 * Tests FormatAdapter, which converts interleaved float audio from one sample rate and channel
 * count to another. The parameterised test builds a 3-second 440 Hz sine with `sine` and converts
 * it twice: once in a single call and once in odd-sized pieces through `convert_in_pieces`. The
 * two outputs must match exactly, and the test then checks the frame count, the zero-crossing rate
 * and the RMS level of each channel. A second test keeps the rate at 48000 Hz and feeds constant
 * frames to check how input channels map to output channels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "audio/format_adapter.hpp"

namespace morvelle {
namespace {

// A sine of `frequency` at `rate`, the same in every channel, for `seconds`.
std::vector<float> sine(std::uint32_t rate, std::uint16_t channels, double frequency, double seconds) {
  // Truncates toward zero, so 44100 Hz for 3 s gives 132300 frames.
  const auto frames = static_cast<std::size_t>(rate * seconds);
  std::vector<float> values(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::uint16_t c = 0; c < channels; ++c)
      values[i * channels + c] =
          static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
  return values;
}

// Feeds `in` to the adapter in pieces of the given frame counts (cycled); everything it gave back.
std::vector<float> convert_in_pieces(FormatAdapter& adapter, const std::vector<float>& in, std::uint16_t channels,
                                     const std::vector<std::size_t>& pieces) {
  std::vector<float> out;
  std::size_t at = 0;
  for (std::size_t i = 0; at < in.size(); ++i) {
    // Piece sizes are in frames, so they are scaled to samples, cycled through, and the last one
    // is clipped to what remains; a single piece of in.size() frames therefore becomes one call
    // over the whole input.
    const std::size_t take = std::min(pieces[i % pieces.size()] * channels, in.size() - at);
    const auto got = adapter.convert(std::span<const float>(in.data() + at, take));
    out.insert(out.end(), got.begin(), got.end());
    at += take;
  }
  return out;
}

struct RateCase {
  std::uint32_t in_rate;
  std::uint16_t in_channels;
  std::uint32_t out_rate;
  std::uint16_t out_channels;
};

class FormatAdapterRates : public testing::TestWithParam<RateCase> {};

TEST_P(FormatAdapterRates, KeepsLengthPitchAndLevelHoweverTheInputIsCut) {
  const RateCase c = GetParam();
  constexpr double kSeconds = 3.0;
  constexpr double kFrequency = 440.0;
  const auto in = sine(c.in_rate, c.in_channels, kFrequency, kSeconds);

  FormatAdapter whole(c.in_rate, c.in_channels, c.out_rate, c.out_channels);
  const auto once = convert_in_pieces(whole, in, c.in_channels, {in.size()});
  FormatAdapter cut(c.in_rate, c.in_channels, c.out_rate, c.out_channels);
  // Odd piece sizes, down to one frame, put the boundaries at many different places within the
  // resampler's work, so any state carried badly between calls changes the output.
  const auto pieces = convert_in_pieces(cut, in, c.in_channels, {1, 441, 480, 7, 1024, 3});
  EXPECT_EQ(once, pieces) << "the result depends on how the input was cut";

  ASSERT_EQ(once.size() % c.out_channels, 0u);
  const auto frames = once.size() / c.out_channels;
  // The first and last input frames map to output frames, giving (N-1)·out/in+1: 44100→48000 with
  // N=132300 is 132299·48000/44100+1 ≈ 143999.9. The 1-frame tolerance absorbs rounding and the
  // last frame held back.
  const double expected = static_cast<double>(in.size() / c.in_channels - 1) * c.out_rate / c.in_rate + 1;
  EXPECT_NEAR(static_cast<double>(frames), expected, 1.0);

  // Same pitch: twice the frequency of zero crossings per second; the same level in every channel
  // that has an input (outputs beyond a multichannel input's stay silent).
  for (std::uint16_t ch = 0; ch < c.out_channels; ++ch) {
    int crossings = 0;
    double sum = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
      const float x = once[i * c.out_channels + ch];
      sum += double(x) * x;
      // A sign change between neighbouring frames is one crossing; a sine of f Hz has 2f per
      // second, so 880 per second here.
      if (i > 0 && (once[(i - 1) * c.out_channels + ch] < 0.0f) != (x < 0.0f)) ++crossings;
    }
    // A mono input feeds every output channel, so only multichannel inputs leave outputs silent.
    if (c.in_channels > 1 && ch >= c.in_channels) {
      EXPECT_EQ(sum, 0.0) << "channel " << ch;
      continue;
    }
    EXPECT_NEAR(crossings / kSeconds, 2 * kFrequency, 2.0) << "channel " << ch;
    // A sine of amplitude 0.5 has an RMS of 0.5/√2 ≈ 0.3536.
    EXPECT_NEAR(std::sqrt(sum / static_cast<double>(frames)), 0.5 / std::sqrt(2.0), 0.003) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(Conversions, FormatAdapterRates,
                         testing::Values(RateCase{44100, 2, 48000, 2}, RateCase{48000, 2, 44100, 2},
                                         RateCase{96000, 2, 48000, 2}, RateCase{22050, 1, 48000, 2},
                                         RateCase{48000, 6, 44100, 1}, RateCase{32000, 2, 48000, 6}),
                         [](const testing::TestParamInfo<RateCase>& info) {
                           const RateCase& c = info.param;
                           // Gives names such as "44100Hz2ch_to_48000Hz2ch", which are unique for
                           // each case.
                           return std::to_string(c.in_rate) + "Hz" + std::to_string(c.in_channels) + "ch_to_" +
                                  std::to_string(c.out_rate) + "Hz" + std::to_string(c.out_channels) + "ch";
                         });

TEST(FormatAdapter, MatchesChannelsByPosition) {
  const struct {
    std::uint16_t in_channels;
    std::uint16_t out_channels;
    std::vector<float> in_frame;
    std::vector<float> out_frame;
  } cases[] = {
      {1, 2, {0.5f}, {0.5f, 0.5f}},                               // mono to every output
      {2, 1, {0.2f, 0.6f}, {0.4f}},                               // averaged
      {6, 2, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, {0.1f, 0.2f}}, // surplus dropped
      {2, 6, {0.1f, 0.2f}, {0.1f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f}}, // missing ones silent
      {2, 2, {0.1f, -0.2f}, {0.1f, -0.2f}},                       // as they are
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_channels << " to " << c.out_channels);
    FormatAdapter adapter(48000, c.in_channels, 48000, c.out_channels);
    std::vector<float> in;
    for (int i = 0; i < 10; ++i)
      in.insert(in.end(), c.in_frame.begin(), c.in_frame.end());
    // One call with 10 identical frames and no later input; the values are constant, so any
    // interpolation gives back the expected frame exactly.
    const auto out = adapter.convert(in);
    ASSERT_EQ(out.size(), 9 * c.out_channels) << "one frame is held back as the next one's neighbour";
    for (std::size_t i = 0; i < out.size(); ++i)
      EXPECT_FLOAT_EQ(out[i], c.out_frame[i % c.out_channels]) << "value " << i;
  }
}

} // namespace
} // namespace morvelle
