#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "flash_frames.hpp"
#include "flash_visual.hpp"
#include "media_readback.hpp"
#include "recorder/encoder_discovery.hpp"
#include "render/song_render.hpp"
#include "song_files.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

constexpr PixelSize kSize{64, 36};
constexpr double kSongSeconds = 3.0;
constexpr SceneSeed kSeed{0x0123'4567'89AB'CDEFULL, 5};
constexpr double kFrameSeconds = 1.0 / kRenderFps;

std::uint64_t fnv1a(std::span<const std::byte> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const std::byte b : bytes)
    hash = (hash ^ static_cast<std::uint64_t>(b)) * 0x100000001b3ULL;
  return hash;
}

// What one render handed to the encoder.
struct Rendered {
  Result<RenderEnd> end = RenderEnd::Finished;
  std::map<std::uint64_t, std::uint64_t> frame_hashes; // by frame number in the song
};

// One device and one click-track song for the whole suite: lavapipe is slow to open.
class SongRender : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    auto opened = GpuContext::open_headless();
    ASSERT_TRUE(opened) << opened.error().to_string();
    gpu_ = new GpuContext(std::move(*opened));
    dir_ = new test::TempDir();
    test::write_wav(song(), test::click_song(kSongSeconds), kRenderSampleRate);
  }
  static void TearDownTestSuite() {
    delete gpu_;
    delete dir_;
    gpu_ = nullptr;
    dir_ = nullptr;
  }

  static std::filesystem::path song() { return dir_->path() / "clicks.wav"; }

  static RenderRequest request(const std::filesystem::path& output) {
    RenderRequest r;
    r.song = song();
    r.output = output;
    auto ffmpeg = find_encoder();
    EXPECT_TRUE(ffmpeg);
    r.ffmpeg = ffmpeg ? *ffmpeg : "ffmpeg";
    r.size = kSize;
    r.seed = kSeed;
    return r;
  }

  static Rendered render(const RenderRequest& r, const VisualShaders& shaders = VisualShaders::embedded(),
                         std::function<bool()> cancelled = {}) {
    Rendered out;
    RenderHooks hooks;
    hooks.frame_done = [&](std::uint64_t n, const CapturedFrame& frame) { out.frame_hashes[n] = fnv1a(frame.pixels); };
    hooks.cancelled = std::move(cancelled);
    out.end = render_song(*gpu_, r, hooks, shaders);
    return out;
  }

  static inline GpuContext* gpu_ = nullptr;
  static inline test::TempDir* dir_ = nullptr;
};

// The same song, look and seed give the same frames; a part of the song gives the same frames as
// the same stretch of the whole, although its analysis and dive had to be run up from the start.
TEST_F(SongRender, FramesAreTheSameEachTimeAndInAPart) {
  test::TempDir out;
  const Rendered first = render(request(out / "first.mp4"));
  ASSERT_TRUE(first.end) << first.end.error().to_string();
  const Rendered second = render(request(out / "second.mp4"));
  ASSERT_TRUE(second.end) << second.end.error().to_string();
  EXPECT_EQ(first.frame_hashes.size(), static_cast<std::size_t>(kSongSeconds * kRenderFps));
  EXPECT_EQ(first.frame_hashes, second.frame_hashes);

  RenderRequest part_request = request(out / "part.mp4");
  part_request.from = 1.0;
  part_request.to = 2.0;
  const Rendered part = render(part_request);
  ASSERT_TRUE(part.end) << part.end.error().to_string();
  const std::map<std::uint64_t, std::uint64_t> same_stretch(first.frame_hashes.find(60), first.frame_hashes.find(120));
  EXPECT_EQ(part.frame_hashes, same_stretch);
}

// The finished file: as long as the song to within a frame, with the song's clicks in its sound,
// and each click lighting the flash in the frame that holds it or the next one.
TEST_F(SongRender, FileCarriesTheSongAndEachClickLightsItsFrame) {
  test::TempDir out;
  RenderRequest r = request(out / "flash.mp4");
  r.look.visual = synctest::kFlashVisual;
  const Rendered rendered = render(r, synctest::flash_shaders());
  ASSERT_TRUE(rendered.end) << rendered.end.error().to_string();
  EXPECT_EQ(test::names_in(out.path()), (std::set<std::string>{"flash.mp4"}));

  auto decoded =
      synctest::decode_recording(r.ffmpeg, r.output, kSize.width, kSize.height, kRenderSampleRate, out.path());
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  const double video_seconds = static_cast<double>(decoded->frame_times.size()) * kFrameSeconds;
  const double sound_seconds = static_cast<double>(decoded->audio.size()) / decoded->sample_rate;
  EXPECT_NEAR(video_seconds, kSongSeconds, kFrameSeconds);
  EXPECT_NEAR(sound_seconds, kSongSeconds, kFrameSeconds);

  const synctest::ClickTrack track;
  const std::size_t clicks_in_song = static_cast<std::size_t>(std::ceil(kSongSeconds / track.interval_seconds));
  auto clicks = synctest::find_clicks(decoded->audio, decoded->sample_rate, synctest::half_peak(decoded->audio),
                                      track.interval_seconds / 2);
  ASSERT_EQ(clicks.size(), clicks_in_song);
  const auto onsets = synctest::flash_onsets(decoded->frame_times, decoded->frame_means);
  for (double& click : clicks)
    click += decoded->audio_start;
  const auto answers = synctest::answering_flashes(clicks, onsets, kFrameSeconds, track.interval_seconds / 2);
  // The song's first click has no sound before it to stand out against, as the first beat of a
  // song heard live has none: every click after it must light its frame.
  for (std::size_t i = 1; i < clicks.size(); ++i) {
    SCOPED_TRACE("click at " + std::to_string(clicks[i]));
    ASSERT_TRUE(answers[i]);
    const auto click_frame = static_cast<std::int64_t>(std::floor(clicks[i] * kRenderFps + 1e-6));
    const auto flash_frame = std::llround(*answers[i] * kRenderFps);
    EXPECT_GE(flash_frame, click_frame);
    EXPECT_LE(flash_frame, click_frame + 1);
  }
}

// Whatever stops a render, nothing of it is left in the output folder, and the cause is named.
TEST_F(SongRender, AFailedOrCancelledRenderLeavesNothing) {
  test::TempDir out;
  // A stand-in for the encoder program that breaks one of its three jobs and passes on the others.
  const auto breaking = [&](const std::string& job) {
    const auto script = out.path().parent_path() / (out.path().filename().string() + "-" + job + ".sh");
    test::write_file(script,
                     "#!/bin/sh\ncase \"$*\" in *'" + job +
                         "'*) head -c 50000 >/dev/null; echo kapot >&2; exit 1;; esac\n" + "exec ffmpeg \"$@\"\n",
                     true);
    return script;
  };
  const struct {
    const char* name;
    std::function<void(RenderRequest&)> change;
    const char* says;
  } cases[] = {
      {"too little space", [](RenderRequest& r) { r.free_space = [](const auto&) { return std::uint64_t{1}; }; },
       "te weinig vrije schijfruimte"},
      {"encoder dies", [&](RenderRequest& r) { r.ffmpeg = breaking("rawvideo"); }, "de video-encoder stopte: kapot"},
      {"join fails", [&](RenderRequest& r) { r.ffmpeg = breaking("0:v:0"); },
       "samenvoegen met het geluid mislukt: kapot"},
      {"song missing", [&](RenderRequest& r) { r.song = out.path().parent_path() / "missing.wav"; }, "niet lezen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderRequest r = request(out / "video.mp4");
    c.change(r);
    const Rendered rendered = render(r);
    ASSERT_FALSE(rendered.end);
    EXPECT_NE(rendered.end.error().to_string().find(c.says), std::string::npos) << rendered.end.error().to_string();
    EXPECT_EQ(test::names_in(out.path()), std::set<std::string>{});
  }

  // Cancelled halfway, as the window's Esc and the tool's Ctrl-C do.
  constexpr int kFramesBeforeCancel = 60;
  int asked = 0;
  const Rendered cancelled =
      render(request(out / "video.mp4"), VisualShaders::embedded(), [&] { return ++asked > kFramesBeforeCancel; });
  ASSERT_TRUE(cancelled.end) << cancelled.end.error().to_string();
  EXPECT_EQ(*cancelled.end, RenderEnd::Cancelled);
  EXPECT_GT(cancelled.frame_hashes.size(), 0u);
  EXPECT_EQ(test::names_in(out.path()), std::set<std::string>{});

  // Cancelled while a decoder that never ends is still reading the song: the render does not wait
  // for it.
  const auto stuck = out.path().parent_path() / (out.path().filename().string() + "-stuck.sh");
  test::write_file(stuck, "#!/bin/sh\ncase \"$*\" in *'0:a:0'*) exec sleep 100000;; esac\nexec ffmpeg \"$@\"\n", true);
  RenderRequest r = request(out / "video.mp4");
  r.ffmpeg = stuck;
  int polls = 0;
  const Rendered during_decode = render(r, VisualShaders::embedded(), [&] { return ++polls > 1; });
  ASSERT_TRUE(during_decode.end) << during_decode.end.error().to_string();
  EXPECT_EQ(*during_decode.end, RenderEnd::Cancelled);
  EXPECT_TRUE(during_decode.frame_hashes.empty());
  EXPECT_EQ(test::names_in(out.path()), std::set<std::string>{});
}

} // namespace
} // namespace morvelle
