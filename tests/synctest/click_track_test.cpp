#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "click_track.hpp"

namespace morvelle::synctest {
namespace {

// A mono signal of `seconds` of the track, starting `offset` sample frames into it, with a steady
// quieter tone under it.
std::vector<float> track_signal(const ClickTrack& track, double seconds, std::uint64_t offset, float hum) {
  std::vector<float> mono(static_cast<std::size_t>(seconds * track.sample_rate));
  for (std::size_t i = 0; i < mono.size(); ++i)
    mono[i] = track.value(offset + i) + (i % 2 == 0 ? hum : -hum);
  return mono;
}

// Clicks are found at the exact sample their track starts them, whatever the rate, the phase at
// which the signal begins and a hum below the threshold.
TEST(FindClicks, FindsEveryClickOfTheTrackToTheSample) {
  const struct {
    std::uint32_t rate;
    double interval;
    std::uint64_t offset; // signal starts this far into the track
    float hum;
  } cases[] = {
      {48000, 0.8, 0, 0.0f},
      {44100, 0.5, 1234, 0.1f},
      {48000, 0.8, 48000 * 8 / 10 - 1, 0.2f}, // the first click one sample in
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const ClickTrack track{c.rate, c.interval};
    const auto mono = track_signal(track, 3.0, c.offset, c.hum);
    std::vector<double> expected;
    for (std::uint64_t i = 0; i < mono.size(); ++i)
      if (track.starts_click(c.offset + i)) expected.push_back(static_cast<double>(i) / c.rate);
    ASSERT_FALSE(expected.empty());
    const auto found = find_clicks(mono, c.rate, half_peak(mono), c.interval / 2);
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t k = 0; k < found.size(); ++k)
      EXPECT_DOUBLE_EQ(found[k], expected[k]) << k;
  }
}

// A click's own swings through zero, and a tail cut off by the signal's start, are not new clicks.
TEST(FindClicks, OneOnsetPerClick) {
  const ClickTrack track{48000, 0.8};
  const std::uint64_t mid_click = 100; // 2 ms into the first click
  const auto mono = track_signal(track, 1.0, mid_click, 0.0f);
  const auto found = find_clicks(mono, 48000, 0.45f, 0.4);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_DOUBLE_EQ(found[0], 0.0);
  EXPECT_DOUBLE_EQ(found[1], static_cast<double>(track.period_frames() - mid_click) / 48000);
}

TEST(FindClicks, SilenceHasNone) {
  const std::vector<float> silence(48000, 0.0f);
  EXPECT_EQ(half_peak(silence), 0.0f);
  EXPECT_TRUE(find_clicks(silence, 48000, half_peak(silence), 0.4).empty());
}

} // namespace
} // namespace morvelle::synctest
