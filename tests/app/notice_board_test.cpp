#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/notice_board.hpp"

namespace morvelle {
namespace {

using std::chrono::seconds;

// Notices are shown one after another, each for its whole time counted from its first frame,
// however they were posted; a flood keeps the one shown and the newest.
TEST(NoticeBoard, ShowsEveryNoticeInTurnForItsWholeTime) {
  const Instant t0{};
  const struct {
    const char* name;
    std::vector<std::string> posted;
    std::vector<std::string> expected; // what frames at 0 s, 6 s, 12 s, ... show, up to the first empty
  } cases[] = {
      {"none", {}, {""}},
      {"one", {"A"}, {"A", ""}},
      {"two finishes that end together", {"A opgeslagen", "B te kort"}, {"A opgeslagen", "B te kort", ""}},
      {"a flood",
       {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
       {"0", "3", "4", "5", "6", "7", "8", "9", "10", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoticeBoard board;
    for (const auto& text : c.posted)
      board.post(text);
    std::vector<std::string> shown;
    for (int turn = 0; shown.empty() || !shown.back().empty(); ++turn) {
      const Instant at = t0 + kNoticeDuration * turn;
      // Enough frames within each turn that the frame minimum never holds a notice longer.
      std::string text;
      for (int frame = 0; frame < kNoticeMinFrames; ++frame)
        text = board.show(at + std::chrono::milliseconds(frame));
      shown.push_back(text);
    }
    EXPECT_EQ(shown, c.expected);
  }
}

// A frame that takes longer than a notice's whole time still shows it a few times.
TEST(NoticeBoard, ASlowFrameRateStillShowsEachNoticeInAFewFrames) {
  NoticeBoard board;
  board.post("A");
  board.post("B");
  const Instant t0{};
  for (int frame = 0; frame < kNoticeMinFrames; ++frame)
    EXPECT_EQ(board.show(t0 + seconds(10) * frame), "A");
  EXPECT_EQ(board.show(t0 + seconds(10) * kNoticeMinFrames), "B");
}

} // namespace
} // namespace morvelle
