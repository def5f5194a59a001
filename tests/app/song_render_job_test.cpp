#include <gtest/gtest.h>

#include <thread>

#include "app/song_render_job.hpp"
#include "recorder/encoder_discovery.hpp"
#include "support/child_run.hpp"
#include "support/temp_dir.hpp"

// The render thread of a dropped song, against the frame loop's questions: cancelled before it
// drew anything, it ends as cancelled and leaves nothing; dropped while it runs, it stops and is
// waited for.
namespace morvelle {
namespace {

using namespace std::chrono_literals;

class SongRenderJobTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto ffmpeg = find_encoder();
    ASSERT_TRUE(ffmpeg) << ffmpeg.error().to_string();
    ffmpeg_ = *ffmpeg;
    std::filesystem::create_directories(recordings_);
    const auto made =
        test::run_child(ffmpeg_, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=d=30", song_.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  std::unique_ptr<SongRenderJob> start() {
    auto job = start_song_render_thread(SongRenderOrder{song_, PixelSize{64, 36}, {}}, recordings_, ffmpeg_);
    EXPECT_TRUE(job) << job.error().to_string();
    return job ? std::move(*job) : nullptr;
  }
  std::vector<std::filesystem::path> left_in_recordings() const {
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(recordings_))
      left.push_back(entry.path());
    return left;
  }

  test::TempDir dir_;
  std::filesystem::path recordings_ = dir_ / "recordings";
  std::filesystem::path song_ = dir_ / "song.wav";
  std::filesystem::path ffmpeg_;
};

TEST_F(SongRenderJobTest, CancelledAtOnceEndsAsCancelledAndLeavesNothing) {
  auto job = start();
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->output().parent_path(), recordings_);
  EXPECT_EQ(job->output().extension(), ".mp4");
  job->cancel();
  std::optional<Result<RenderEnd>> end;
  ASSERT_TRUE(test::eventually([&] { return (end = job->take_end()).has_value(); }, 120s));
  ASSERT_TRUE(*end) << end->error().to_string();
  EXPECT_EQ(**end, RenderEnd::Cancelled);
  EXPECT_FALSE(job->take_end()) << "an end is handed out once";
  EXPECT_TRUE(left_in_recordings().empty());
}

TEST_F(SongRenderJobTest, DroppedWhileRunningStopsAndLeavesNothing) {
  auto job = start();
  ASSERT_NE(job, nullptr);
  std::optional<Result<RenderEnd>> end;
  ASSERT_TRUE(
      test::eventually([&] { return job->progress().frames_done > 0 || (end = job->take_end()).has_value(); }, 120s));
  ASSERT_FALSE(end) << "half a minute of song takes longer than its first frame";
  EXPECT_TRUE(job->take_frame()) << "the frame drawn is there to be shown";
  job.reset();
  EXPECT_TRUE(left_in_recordings().empty());
}

} // namespace
} // namespace morvelle
