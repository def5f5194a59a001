#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "flash_frames.hpp"

namespace morvelle::synctest {
namespace {

TEST(FrameMeans, OneMeanPerWholeFrame) {
  // Two 4-byte frames and 3 bytes of a third that never finished.
  const std::vector<std::uint8_t> grey{0, 0, 0, 4, 255, 255, 255, 253, 9, 9, 9};
  EXPECT_EQ(frame_means(grey, 4), (std::vector<double>{1.0, 254.5}));
}

TEST(FlashOnsets, EachTurnToWhite) {
  const struct {
    const char* name;
    std::vector<double> means;
    std::vector<double> onsets; // as frame indices
  } cases[] = {
      {"black throughout", {0, 0, 0, 0}, {}},
      {"white from the start", {255, 255, 0, 0}, {0}},
      {"two flashes", {0, 250, 255, 0, 3, 240, 0}, {1, 5}},
      {"an encoder's grey edge is not white", {0, 127, 0, 128, 0}, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> times;
    for (std::size_t i = 0; i < c.means.size(); ++i)
      times.push_back(0.5 + static_cast<double>(i) / 60.0);
    std::vector<double> expected;
    for (const double i : c.onsets)
      expected.push_back(times[static_cast<std::size_t>(i)]);
    EXPECT_EQ(flash_onsets(times, c.means), expected);
  }
}

// Each click takes the first flash in its window; a flash that leads the click within the lead
// still answers it (with a negative offset), one too early or too late does not.
TEST(AnsweringFlashes, FirstFlashInTheWindow) {
  const std::vector<double> onsets{0.95, 2.02, 2.10, 3.60};
  const std::vector<double> clicks{1.0, 2.0, 3.0, 4.5};
  const auto answers = answering_flashes(clicks, onsets, 0.1, 0.4);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], std::optional(0.95));
  EXPECT_EQ(answers[1], std::optional(2.02));
  EXPECT_EQ(answers[2], std::nullopt); // 3.60 is 0.6 s late
  EXPECT_EQ(answers[3], std::nullopt); // 3.60 leads by 0.9 s
}

} // namespace
} // namespace morvelle::synctest
