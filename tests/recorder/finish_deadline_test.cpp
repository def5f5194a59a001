/*
 * Checks three aids to finishing a recording. encoder_deadline turns a frame backlog and a frame
 * size into a time limit, no shorter than the caller's least and no longer than a day.
 * JoinProgress takes raw output in pieces and keeps the newest out_time_us length. JoinStallWatch
 * reports a stall once no growing length has been noted within its window.
 */
#include <gtest/gtest.h>

#include "recorder/finish_deadlines.hpp"
#include "recorder/join_progress.hpp"

namespace morvelle {
namespace {

using namespace std::chrono_literals;

// The cases fix the rate: 800 frames take 100 s at 1920x1080, 400 s at 3840x2160 and 40 s at
// 1280x720. 100 frames stay under the 30 s least and get it, and 1<<62 frames must end at the day
// cap rather than wrap.
TEST(EncoderDeadline, GrowsWithTheBacklogAtTheSizesRateAndNeverFallsBelowTheLeast) {
  const struct {
    const char* name;
    std::uint64_t backlog;
    std::uint32_t width, height;
    Nanos expected;
  } cases[] = {
      {"nothing left", 0, 1920, 1080, 30s},
      {"a small backlog", 100, 1920, 1080, 30s},
      {"FullHD backlog beyond the least", 800, 1920, 1080, 100s},
      {"the same backlog at 4K takes longer", 800, 3840, 2160, 400s},
      {"and less at a small size", 800, 1280, 720, 40s},
      {"an absurd backlog is capped at a day", std::uint64_t{1} << 62, 1920, 1080, 24h},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encoder_deadline(c.backlog, c.width, c.height, 30s), c.expected) << c.name;
  EXPECT_EQ(encoder_deadline(0, 1920, 1080, 250ms), 250ms) << "the least is the caller's";
}

TEST(JoinProgress, ReadsHowFarTheJoinHasWrittenFromItsProgressLines) {
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::optional<Nanos> written;
  } cases[] = {
      {"nothing yet", {}, std::nullopt},
      {"one block", {"frame=12\nout_time_us=200000\nout_time=00:00:00.200000\nprogress=continue\n"}, 200ms},
      {"the newest of several", {"out_time_us=200000\n", "warning: something\nout_time_us=1500000\n"}, 1500ms},
      {"a line cut between two reads", {"out_time_us=12", "34000\n"}, 1234ms},
      {"an unfinished line is not read yet", {"out_time_us=100000\nout_time_us=9"}, 100ms},
      {"not available before the first packet", {"out_time_us=N/A\n"}, std::nullopt},
      {"negative at the very start", {"out_time_us=-23000\n"}, std::nullopt},
      {"another key that ends alike", {"xout_time_us=5000000\n"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh JoinProgress, so a cut line or an earlier length never carries into
    // the next case.
    JoinProgress progress;
    for (const auto& piece : c.pieces)
      progress.feed(piece);
    EXPECT_EQ(progress.written(), c.written) << c.name;
  }
}

TEST(JoinStallWatch, OnlyProgressResetsTheStall) {
  const Instant start{};
  JoinStallWatch watch(30s, start);
  EXPECT_FALSE(watch.stalled(start + 29s));
  EXPECT_TRUE(watch.stalled(start + 30s)) << "no report at all";

  JoinStallWatch moving(30s, start);
  EXPECT_FALSE(moving.note(std::nullopt, start + 10s));
  // Trace: progress noted at 20 s moves the stall to 50 s. The same 1 s at 45 s and a smaller 500
  // ms at 46 s move nothing, so 50 s stalls, and 2 s at 50 s moves it to 80 s.
  EXPECT_TRUE(moving.note(1s, start + 20s));
  EXPECT_FALSE(moving.stalled(start + 49s));
  EXPECT_FALSE(moving.note(1s, start + 45s)) << "the same length again is no progress";
  EXPECT_FALSE(moving.note(500ms, start + 46s));
  EXPECT_TRUE(moving.stalled(start + 50s));
  EXPECT_TRUE(moving.note(2s, start + 50s));
  EXPECT_FALSE(moving.stalled(start + 79s));

  // The rewrite at the end of a long join may take longer than the stall, without a report.
  moving.allow(200s);
  // The allowance counts from the last progress at 50 s: 50 + 200 = 250 s.
  EXPECT_FALSE(moving.stalled(start + 249s));
  EXPECT_TRUE(moving.stalled(start + 250s));
  moving.allow(10s);
  EXPECT_FALSE(moving.stalled(start + 249s)) << "a shorter allowance takes nothing back";
}

} // namespace
} // namespace morvelle
