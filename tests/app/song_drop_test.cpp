/*
 * Tests the decisions behind dropping a song on the window, row by row. The decisions are how a
 * drop is answered given what already runs, which key commands still act during a render, and the
 * progress text shown during a render. None of them need a window or an encoder.
 */
#include <gtest/gtest.h>

#include "app/song_drop.hpp"

namespace morvelle {
namespace {

TEST(SongDrop, AnswersADropByWhatRuns) {
  const struct {
    bool rendering, recording;
    std::size_t files;
    DropAnswer answer;
  } rows[] = {
      {false, false, 1, DropAnswer::Render},          {false, false, 3, DropAnswer::Render},
      {true, false, 1, DropAnswer::AlreadyRendering}, {false, true, 1, DropAnswer::Recording},
      {true, true, 2, DropAnswer::AlreadyRendering},  {false, false, 0, DropAnswer::Nothing},
  };
  // Rendering outweighs recording: true, true gives AlreadyRendering. Zero files give Nothing
  // whatever runs.
  for (const auto& row : rows)
    EXPECT_EQ(answer_drop(row.rendering, row.recording, row.files), row.answer)
        << row.rendering << row.recording << row.files;
}

TEST(SongDrop, OnlyEscapeAndFullscreenActDuringARender) {
  const struct {
    KeyCommand command;
    bool allowed;
  } rows[] = {
      {KeyCommand::Escape, true},          {KeyCommand::Fullscreen, true}, {KeyCommand::Record, false},
      {KeyCommand::NextResolution, false}, {KeyCommand::Portrait, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(allowed_while_rendering(row.command), row.allowed) << static_cast<int>(row.command);
}

// Progress holds frames done and frames in all. The rows show the arithmetic: 60 of 600 frames in
// 6.0 s is 10 frames a second, so 540 frames left take 54 s, under a minute. At 6.7 s the same 540
// frames take about 60.3 s, shown as ~2 min, so minutes are rounded up. At 599 of 600, the
// percentage is cut down to 99.
TEST(SongDrop, ProgressNoticeGivesPercentAndMinutesLeft) {
  const struct {
    RenderProgress progress;
    double seconds;
    const char* notice;
  } rows[] = {
      {{0, 0}, 3.0, "Renderen: set.flac 0 %"},                 // the song is still being decoded
      {{0, 600}, 5.0, "Renderen: set.flac 0 %"},               // no frame yet: no rate
      {{60, 600}, 6.0, "Renderen: set.flac 10 %, nog <1 min"}, // 54 s: no "~1 min" for under a minute
      {{60, 600}, 6.7, "Renderen: set.flac 10 %, nog ~2 min"},
      {{60, 6000}, 60.0, "Renderen: set.flac 1 %, nog ~99 min"},
      {{599, 600}, 599.0, "Renderen: set.flac 99 %, nog <1 min"},
      {{600, 600}, 600.0, "Renderen: set.flac 100 %"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(render_progress_notice("set.flac", row.progress, row.seconds), row.notice);
}

} // namespace
} // namespace morvelle
