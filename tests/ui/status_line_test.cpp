/*
 * Tests the pure text helpers of the status line: audio_level_text turns a pulse into a padded
 * percentage, audio_indicator picks an open or filled circle from the activity level, and
 * status_line_text joins audio, fps, resolution and visual with spaced dots.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/status_line.hpp"

namespace morvelle {
namespace {

TEST(StatusLine, LevelIsRoundedSaturatedAndRightAligned) {
  const struct {
    float pulse;
    const char* text;
  } cases[] = {
      {0.004f, "  0"},
      {0.005f, "  1"}, // a half rounds away from zero
      {0.425f, " 43"},
      {1.0f, "100"},
      {12.5f, "1250"}, // wider than three, never cut
      {-0.3f, "  0"},
      {-0.004f, "  0"},
      {std::numeric_limits<float>::quiet_NaN(), "  0"},
      {std::numeric_limits<float>::infinity(), "4294967295"},
      {1e12f, "4294967295"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(audio_level_text(c.pulse), c.text) << "pulse " << c.pulse;
}

// The threshold is strict: exactly 0.5 still shows the open circle.
TEST(StatusLine, IndicatorNeedsActivityAboveOneHalf) {
  EXPECT_EQ(audio_indicator(0.0f), "○");
  EXPECT_EQ(audio_indicator(0.5f), "○");
  EXPECT_EQ(audio_indicator(0.51f), "●");
  EXPECT_EQ(audio_indicator(1.0f), "●");
}

TEST(StatusLine, PiecesInOrderWithTheirSeparators) {
  UiInputs in;
  in.audio.audio_active = 1.0f;
  in.audio.pulse = 0.425f;
  in.fps = 59;
  in.resolution_label = "TikTok 9:16";
  in.visual_label = "2026 · Matrix № One";
  EXPECT_EQ(status_line_text(in), "● audio  43%   ·   59 fps   ·   TikTok 9:16   ·   2026 · Matrix № One");
}

} // namespace
} // namespace morvelle
