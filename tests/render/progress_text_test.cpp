#include <gtest/gtest.h>

#include "render/progress_text.hpp"

namespace morvelle {
namespace {

TEST(ProgressText, PercentAndTimeLeftAtTheRateSoFar) {
  const struct {
    std::uint64_t done, total;
    double seconds;
    std::uint32_t percent;
    std::optional<std::uint64_t> minutes;
  } cases[] = {
      {0, 1000, 0.0, 0, std::nullopt}, // nothing to go by yet
      {100, 1000, 60.0, 10, 9},        // 900 frames at 100 a minute
      {999, 1000, 600.0, 99, 0},       // less than a minute left is no whole minute
      {900, 1000, 540.0, 90, 1},       // exactly one
      {1000, 1000, 600.0, 100, std::nullopt},
      {5, 0, 1.0, 100, std::nullopt}, // nothing to render is done at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
    EXPECT_EQ(progress_percent(c.done, c.total), c.percent);
    EXPECT_EQ(minutes_left(c.done, c.total, c.seconds), c.minutes);
  }
}

// A log gets a line at each tenth, at the end and, between tenths that are long in coming (or
// while decoding, which has no measure), at least every ten seconds.
TEST(ProgressText, PlainLinesComeAtEachTenthAndAtLeastEveryTenSeconds) {
  const struct {
    const char* name;
    std::optional<std::uint32_t> percent;
    std::optional<std::uint32_t> last_step;
    bool last;
    double seconds;
    bool due;
  } cases[] = {
      {"first of a stage", 0, std::nullopt, false, 0.0, true},
      {"same tenth, soon after", 14, 1, false, 3.0, false},
      {"next tenth", 20, 1, false, 0.5, true},
      {"same tenth, ten seconds on", 14, 1, false, 10.0, true},
      {"the end", 100, 10, true, 0.1, true},
      {"decoding, soon after", std::nullopt, 0, false, 9.9, false},
      {"decoding, ten seconds on", std::nullopt, 0, false, 10.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plain_line_due(c.percent, c.last_step, c.last, c.seconds), c.due);
  }
}

TEST(ProgressText, BarAndLineSayTheSame) {
  EXPECT_EQ(progress_bar(300, 1000, 30.0), "[#########.....................]  30 %  10.0 fps  nog ~2 min");
  EXPECT_EQ(progress_line(300, 1000, 30.0), "Renderen: 30 % (300/1000 frames, 10.0 fps, nog ~2 min)");
  EXPECT_EQ(progress_bar(1000, 1000, 100.0), "[##############################] 100 %  10.0 fps");
  EXPECT_EQ(progress_line(990, 1000, 99.0), "Renderen: 99 % (990/1000 frames, 10.0 fps, nog <1 min)");
}

} // namespace
} // namespace morvelle
