#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <vector>

#include "click_timing.hpp"
#include "sync_report.hpp"

namespace morvelle::synctest {
namespace {

using std::chrono::milliseconds;

const Instant kZero{std::chrono::seconds(100)};
Instant at(double ms) {
  return kZero + std::chrono::duration_cast<Nanos>(std::chrono::duration<double, std::milli>(ms));
}
double frame_ms(std::size_t i) { return static_cast<double>(i) * 1000.0 / 60.0; }

constexpr float kThreshold = 0.25f;
constexpr CaptureWindow kWindow{milliseconds(50), milliseconds(300)};
constexpr double kSubmitMs = 0.3;

// A frame loop at 60 per second from 0 ms: frame i draws `beats[i]` (0 when not given); from frame
// `first_read_back` on every frame but the `lost` ones is submitted 0.3 ms after its sampling and
// reaches the recorder one frame later.
struct Loop {
  std::vector<FrameLog> frames;
  std::vector<QueuedLog> queued;
  Loop(std::size_t count, const std::vector<std::pair<std::size_t, float>>& beats, std::size_t first_read_back,
       const std::set<std::size_t>& lost) {
    frames.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      frames[i].sampled_at = at(frame_ms(i));
      if (i >= first_read_back && !lost.contains(i))
        queued.push_back(QueuedLog{at(frame_ms(i) + kSubmitMs), at(frame_ms(i + 1) + 0.5)});
    }
    for (const auto& [i, beat] : beats)
      frames[i].beat = beat;
  }
};

// Clicks: A at 10 ms, its beat 5 ms later, first drawn below the threshold (frame 1) and then
// above it (frame 2), before read-backs began; B at 110 ms never triggers; C at 500 ms triggers 3 ms
// before its nominal play time and its frame 30 comes back; D at 600 ms triggers at 605 ms but its
// frame 37 is not read back (two were in flight).
const Loop kLoop(40, {{1, 0.2f}, {2, 0.55f}, {30, 0.55f}, {31, 0.5f}, {37, 0.55f}}, 5, {37});
const std::vector<Instant> kPlayed{at(10), at(110), at(500), at(600)};
const std::vector<Instant> kTriggers{at(15), at(497), at(605)};

TEST(FollowClicks, EachClickAsFarAsItGot) {
  const auto paths = follow_clicks(kPlayed, kTriggers, kLoop.frames, kLoop.queued, kThreshold, kWindow);
  ASSERT_EQ(paths.size(), 4u);
  const struct {
    const char* name;
    std::optional<Instant> delivered, seen, rendered, queued;
  } expected[] = {
      {"A", at(15), at(frame_ms(2)), std::nullopt, std::nullopt},
      {"B", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"C", at(497), at(frame_ms(30)), at(frame_ms(30) + kSubmitMs), at(frame_ms(31) + 0.5)},
      {"D", at(605), at(frame_ms(37)), std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(paths[i].played, kPlayed[i]);
    EXPECT_EQ(paths[i].delivered, expected[i].delivered);
    EXPECT_EQ(paths[i].seen, expected[i].seen);
    EXPECT_EQ(paths[i].rendered, expected[i].rendered);
    EXPECT_EQ(paths[i].queued, expected[i].queued);
  }
}

// A beat that comes more than the window after its click, or that no frame drew before the next
// click's beat, belongs to nothing.
TEST(FollowClicks, BeatsOutsideTheWindowBelongToNoClick) {
  const Loop quiet(40, {}, 0, {});
  const std::vector<Instant> played{at(10), at(400)};
  const std::vector<Instant> late{at(10 + 301), at(400 - 51)};
  for (const auto& p : follow_clicks(played, late, quiet.frames, quiet.queued, kThreshold, kWindow))
    EXPECT_FALSE(p.delivered);
  const std::vector<Instant> triggers{at(12), at(402)};
  const auto paths = follow_clicks(played, triggers, quiet.frames, quiet.queued, kThreshold, kWindow);
  EXPECT_EQ(paths[0].delivered, at(12));
  EXPECT_FALSE(paths[0].seen); // no frame ever drew a beat
}

// The file's offset of a click is exactly the analysis and draw time plus the file's errors on the
// sound's side and the picture's side.
TEST(BreakDown, OffsetIsTheSumOfItsParts) {
  const auto paths = follow_clicks(kPlayed, kTriggers, kLoop.frames, kLoop.queued, kThreshold, kWindow);
  const Instant video_zero = at(100);
  const double rendered_c = (frame_ms(30) + kSubmitMs - 100.0) / 1e3;
  const std::vector<FileClick> file{
      {(497.0 - 100.0) / 1e3 - 0.004, rendered_c + 0.010}, // C: sound 4 ms early, picture 10 ms late
      {(605.0 - 100.0) / 1e3 + 0.020, std::nullopt},       // D: sound 20 ms late, no white frame
      {5.0, 5.1},                                          // heard, but no click of the run is near
  };
  const auto clicks = break_down(paths, file, video_zero, 0.4);
  ASSERT_EQ(clicks.live.size(), 4u);
  EXPECT_NEAR(*clicks.live[0].capture, 0.005, 1e-9);
  EXPECT_NEAR(*clicks.live[2].capture, -0.003, 1e-9);
  EXPECT_NEAR(*clicks.live[2].readback, (frame_ms(31) + 0.5 - frame_ms(30) - kSubmitMs) / 1e3, 1e-9);

  ASSERT_EQ(clicks.file.size(), 3u);
  const ClickFigures& c = clicks.file[0];
  EXPECT_NEAR(*c.audio_alignment, 0.004, 1e-9);
  EXPECT_NEAR(*c.video_alignment, 0.010, 1e-9);
  EXPECT_NEAR(*c.analysis, (frame_ms(30) - 497.0) / 1e3, 1e-9);
  EXPECT_NEAR(*c.offset, *c.analysis + *c.draw + *c.audio_alignment + *c.video_alignment, 1e-9);
  const ClickFigures& d = clicks.file[1];
  EXPECT_FALSE(d.offset);
  EXPECT_NEAR(*d.audio_alignment, -0.020, 1e-9);
  EXPECT_FALSE(d.video_alignment);
  const ClickFigures& stray = clicks.file[2];
  EXPECT_NEAR(*stray.offset, 0.1, 1e-9);
  EXPECT_FALSE(stray.audio_alignment);
  EXPECT_FALSE(stray.capture);

  const SyncReport report = summarise(clicks);
  EXPECT_EQ(report.clicks_in_file, 3u);
  EXPECT_EQ(report.answered, 2u);
  ASSERT_TRUE(report.file_alignment);
  EXPECT_EQ(report.file_alignment->count, 1u);
  EXPECT_NEAR(report.file_alignment->median, 0.014, 1e-9);
  EXPECT_EQ(report.capture->count, 3u); // every click with a beat, in the file or not
}

TEST(SyncReport, MedianBound) {
  SyncReport report;
  EXPECT_FALSE(median_within(report, -1.0, 1.0)); // nothing measured is no pass
  report.offset = distribution({0.004, 0.010, 0.030});
  const struct {
    double min, max;
    bool within;
  } cases[] = {{0.0, 0.02, true}, {0.010, 0.010, true}, {0.011, 1.0, false}, {-1.0, 0.0, false}};
  for (const auto& c : cases)
    EXPECT_EQ(median_within(report, c.min, c.max), c.within) << c.min << " " << c.max;
  EXPECT_NE(format_report(report).find("offset_ms              n=3 min=4.0 median=10.0 p95=30.0 max=30.0"),
            std::string::npos)
      << format_report(report);
}

} // namespace
} // namespace morvelle::synctest
