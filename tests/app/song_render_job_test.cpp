#include <gtest/gtest.h>

#include <stdexcept>

#include "app/song_render_job.hpp"
#include "support/child_run.hpp"

// The thread that renders a dropped song, against the frame loop's questions: frames, progress and
// the end cross over whole; a cancel reaches the render; dropping the job stops and waits for it.
// The render itself is a stand-in that follows its hooks as the real one does.
namespace morvelle {
namespace {

using namespace std::chrono_literals;

constexpr PixelSize kSize{16, 8};
// Only a guard against a hang; every wait ends on what it waits for.
constexpr auto kPatience = 60s;

CapturedFrame frame_numbered(std::uint64_t n) {
  CapturedFrame frame;
  frame.pixels.assign(frame_bytes(FrameFormat::I420, kSize), static_cast<std::byte>(n));
  frame.width = kSize.width;
  frame.height = kSize.height;
  frame.format = FrameFormat::I420;
  return frame;
}

// Draws `frames` frames (all of them, or until cancelled when `frames` is 0) the way a render
// reports them.
SongRenderFn drawing(std::uint64_t frames) {
  return [frames](const RenderRequest&, const RenderHooks& hooks) -> Result<RenderEnd> {
    for (std::uint64_t n = 0; frames == 0 || n < frames; ++n) {
      if (hooks.cancelled()) return RenderEnd::Cancelled;
      hooks.frame_done(n, frame_numbered(n));
      hooks.progress(RenderProgress{n + 1, frames});
    }
    return RenderEnd::Finished;
  };
}

RenderRequest request() {
  RenderRequest r;
  r.song = "/music/song.flac";
  r.output = "/rec/morvelle_x_song.mp4";
  r.size = kSize;
  return r;
}

std::optional<Result<RenderEnd>> wait_for_end(SongRenderJob& job) {
  std::optional<Result<RenderEnd>> end;
  test::eventually([&] { return (end = job.take_end()).has_value(); }, kPatience);
  return end;
}

TEST(SongRenderJob, HandsOverFramesProgressAndTheEnd) {
  constexpr std::uint64_t kFrames = 200; // each numbered in its bytes
  auto job = start_song_render_job(request(), drawing(kFrames));
  EXPECT_EQ(job->output(), std::filesystem::path("/rec/morvelle_x_song.mp4"));
  EXPECT_EQ(job->size(), kSize);
  // Whatever frame is taken meanwhile is whole (every byte from the same frame) and newer than the
  // one taken before.
  std::optional<int> newest;
  const auto take = [&] {
    auto frame = job->take_frame();
    if (!frame) return;
    ASSERT_EQ(frame->pixels.size(), frame_bytes(FrameFormat::I420, kSize));
    const int number = std::to_integer<int>(frame->pixels.front());
    EXPECT_EQ(std::count(frame->pixels.begin(), frame->pixels.end(), frame->pixels.front()),
              static_cast<std::ptrdiff_t>(frame->pixels.size()));
    EXPECT_GT(number, newest.value_or(-1));
    newest = number;
  };
  while (job->progress().frames_done < kFrames)
    take();
  const auto end = wait_for_end(*job);
  ASSERT_TRUE(end && *end);
  EXPECT_EQ(**end, RenderEnd::Finished);
  EXPECT_FALSE(job->take_end()) << "an end is handed out once";
  take();
  EXPECT_EQ(newest, static_cast<int>(kFrames - 1)) << "the last frame is the one left";
  EXPECT_FALSE(job->take_frame()) << "a frame is handed out once";
}

TEST(SongRenderJob, ACancelReachesTheRender) {
  auto job = start_song_render_job(request(), drawing(0));
  ASSERT_TRUE(test::eventually([&] { return job->progress().frames_done > 0; }, kPatience));
  job->cancel();
  const auto end = wait_for_end(*job);
  ASSERT_TRUE(end && *end);
  EXPECT_EQ(**end, RenderEnd::Cancelled);
}

TEST(SongRenderJob, DroppedWhileRunningStopsTheRenderAndWaitsForIt) {
  bool returned = false;
  auto job = start_song_render_job(request(), [&](const RenderRequest& r, const RenderHooks& hooks) {
    auto end = drawing(0)(r, hooks);
    returned = true;
    return end;
  });
  ASSERT_TRUE(test::eventually([&] { return job->progress().frames_done > 0; }, kPatience));
  job.reset();
  EXPECT_TRUE(returned);
}

TEST(SongRenderJob, AFaultInTheRenderBecomesItsFailure) {
  auto job = start_song_render_job(request(), [](const RenderRequest&, const RenderHooks&) -> Result<RenderEnd> {
    throw std::runtime_error("geen geheugen");
  });
  const auto end = wait_for_end(*job);
  ASSERT_TRUE(end);
  ASSERT_FALSE(*end);
  EXPECT_EQ(end->error().to_string(), "render van /music/song.flac mislukt: geen geheugen");
}

TEST(SongRenderJob, RequestGoesToTheFolderNamedAfterTheSong) {
  const RenderRequest r =
      song_render_request(SongRenderOrder{"/music/my set.flac", {64, 36}, RenderLook{4}}, "/tmp/none", "ffmpeg");
  EXPECT_EQ(r.output.parent_path(), std::filesystem::path("/tmp/none"));
  EXPECT_TRUE(r.output.filename().string().starts_with("morvelle_")) << r.output;
  EXPECT_TRUE(r.output.filename().string().ends_with("_my set.mp4")) << r.output;
  EXPECT_EQ(r.size, (PixelSize{64, 36}));
  EXPECT_EQ(r.look.visual, 4U);
  EXPECT_EQ(r.ffmpeg, std::filesystem::path("ffmpeg"));
}

} // namespace
} // namespace morvelle
