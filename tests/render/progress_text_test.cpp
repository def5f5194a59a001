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

TEST(ProgressText, BarAndLineSayTheSame) {
  EXPECT_EQ(progress_bar(300, 1000, 30.0), "[#########.....................]  30 %  10.0 fps  nog ~2 min");
  EXPECT_EQ(progress_line(300, 1000, 30.0), "Renderen: 30 % (300/1000 frames, 10.0 fps, nog ~2 min)");
  EXPECT_EQ(progress_bar(1000, 1000, 100.0), "[##############################] 100 %  10.0 fps");
  EXPECT_EQ(progress_line(990, 1000, 99.0), "Renderen: 99 % (990/1000 frames, 10.0 fps, nog <1 min)");
}

} // namespace
} // namespace morvelle
