#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "core/trip_clock.hpp"
#include "flash_frames.hpp"
#include "flash_visual.hpp"
#include "media_readback.hpp"
#include "recorder/encoder_discovery.hpp"
#include "render/song_render.hpp"
#include "song_files.hpp"
#include "support/child_run.hpp"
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
// and each click lighting the flash in the frame that holds it or the next one; also when the
// song's sound starts later than the other streams of its file, as in a video's sound track.
TEST_F(SongRender, FileCarriesTheSongAndEachClickLightsItsFrame) {
  constexpr double kLateStart = 0.3;
  test::TempDir sources;
  // The clicks as the sound of a video whose picture starts kLateStart before them.
  const auto late = sources / "late-sound.mkv";
  const auto made =
      test::run_child("ffmpeg", {"-nostdin",
                                 "-v",
                                 "error",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc=size=64x36:rate=30:duration=" + std::to_string(kSongSeconds + kLateStart),
                                 "-itsoffset",
                                 std::to_string(kLateStart),
                                 "-i",
                                 song().string(),
                                 "-map",
                                 "0:v",
                                 "-map",
                                 "1:a",
                                 "-c:v",
                                 "libx264",
                                 "-c:a",
                                 "pcm_s16le",
                                 late.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const struct {
    const char* name;
    std::filesystem::path song;
  } cases[] = {{"sound from the start", song()}, {"sound starting late", late}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir out;
    RenderRequest r = request(out / "flash.mp4");
    r.song = c.song;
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
}

// A part runs the analysis and the dive up to its first frame without drawing; a cancel then ends
// it at once, and the progress says what it is doing.
TEST_F(SongRender, ACancelWhileAPartCatchesUpEndsIt) {
  test::TempDir out;
  RenderRequest r = request(out / "part.mp4");
  r.from = 2.5;
  std::vector<RenderStage> stages;
  std::uint64_t caught_up = 0;
  RenderHooks hooks;
  hooks.progress = [&](const RenderProgress& p) {
    if (stages.empty() || stages.back() != p.stage) stages.push_back(p.stage);
    if (p.stage == RenderStage::CatchingUp) caught_up = p.frames_done;
  };
  hooks.frame_done = [&](std::uint64_t, const CapturedFrame&) { ADD_FAILURE() << "a frame was drawn"; };
  constexpr std::uint64_t kCancelAt = 30;
  hooks.cancelled = [&] { return caught_up >= kCancelAt; };
  const auto ended = render_song(*gpu_, r, hooks);
  ASSERT_TRUE(ended) << ended.error().to_string();
  EXPECT_EQ(*ended, RenderEnd::Cancelled);
  EXPECT_EQ(caught_up, kCancelAt);
  EXPECT_EQ(stages, (std::vector<RenderStage>{RenderStage::Decoding, RenderStage::CatchingUp}));
  EXPECT_EQ(test::names_in(out.path()), std::set<std::string>{});
}

// The free space asked for is the song's: its decoded sound, the video of the range at its tier's
// rate and the join's copy, refused with the figures before anything is decoded.
TEST_F(SongRender, AsksForTheSpaceOfTheSong) {
  constexpr double kHour = 3600.0;
  const RenderSpace hour = render_space_needed(kHour, kHour, PixelSize{1920, 1080});
  EXPECT_EQ(hour.sound, 1'382'400'000u); // 48 kHz stereo f32
  EXPECT_GT(hour.video, hour.sound);
  EXPECT_GT(hour.join, hour.video);
  EXPECT_EQ(render_space_needed(kHour, 1.0, PixelSize{1920, 1080}).sound, hour.sound) << "a part decodes it all";

  test::TempDir dir;
  const auto long_song = dir / "long.wav";
  constexpr double kLongSeconds = 40.0;
  test::write_wav(long_song, test::click_song(kLongSeconds), kRenderSampleRate);
  const RenderSpace needed = render_space_needed(kLongSeconds, kLongSeconds, kSize);
  const struct {
    const char* name;
    std::uint64_t free;
  } cases[] = {
      // More than a recording's ten seconds need, less than the song's.
      {"enough for a recording", recording_space_needed(kSize.width, kSize.height, kRenderSampleRate, 2)},
      {"one byte short", needed.total() - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.free, needed.total());
    test::TempDir out;
    RenderRequest r = request(out / "video.mp4");
    r.song = long_song;
    r.free_space = [&](const std::filesystem::path&) { return std::optional<std::uint64_t>(c.free); };
    bool decoding = false;
    RenderHooks hooks;
    hooks.progress = [&](const RenderProgress& p) { decoding = decoding || p.stage == RenderStage::Decoding; };
    const auto ended = render_song(*gpu_, r, hooks);
    ASSERT_FALSE(ended);
    const std::string said = ended.error().to_string();
    EXPECT_NE(said.find("te weinig vrije schijfruimte"), std::string::npos) << said;
    EXPECT_NE(
        said.find("minstens " + megabytes_text(needed.total()) + " nodig (geluid " + megabytes_text(needed.sound)),
        std::string::npos)
        << said;
    EXPECT_FALSE(decoding);
    EXPECT_EQ(test::names_in(out.path()), std::set<std::string>{});
  }
}

// The frames are a function of the song, the options and the seed alone: a render whose drawing,
// read-back and encoding are held up at random, with another thread competing for the processor,
// gives the same frames as one left alone (the encoder's part: render_encoder_test). The song pauses for the
// length of a song gap, where the analysis and the dive are at their most sensitive.
TEST_F(SongRender, FramesDoNotDependOnHowFastThePipelineRuns) {
  test::TempDir dir;
  const auto song = dir / "pause.wav";
  std::vector<float> mono = test::click_song(2.25);
  mono.resize(mono.size() + static_cast<std::size_t>(kSongGapSeconds * kRenderSampleRate), 0.0f);
  const auto more = test::click_song(2.25);
  mono.insert(mono.end(), more.begin(), more.end());
  test::write_wav(song, mono, kRenderSampleRate);

  const auto render_once = [&](const std::string& name, bool slowed) {
    RenderRequest r = request(dir / name);
    r.song = song;
    r.look.visual = kLastFractalVisual + 1; // matrix
    r.seed = SceneSeed{7, scene_of(7)};
    Rendered out;
    std::mt19937 random(static_cast<std::uint32_t>(std::random_device{}()));
    std::uniform_int_distribution<int> pause_ms(0, 8);
    const auto maybe_pause = [&] {
      if (slowed) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
    };
    std::atomic<bool> done{false};
    std::thread rival;
    if (slowed) {
      rival = std::thread([&done, seed = random()] {
        std::mt19937 spin(seed);
        volatile std::uint64_t sink = 0;
        while (!done.load()) {
          for (std::uint32_t i = spin() % 2'000'000; i > 0; --i)
            sink = sink + i;
          std::this_thread::sleep_for(std::chrono::microseconds(spin() % 3000));
        }
      });
    }
    RenderHooks hooks;
    hooks.frame_done = [&](std::uint64_t n, const CapturedFrame& frame) {
      out.frame_hashes[n] = fnv1a(frame.pixels);
      maybe_pause();
    };
    hooks.progress = [&](const RenderProgress&) { maybe_pause(); };
    hooks.cancelled = [&] {
      maybe_pause();
      return false;
    };
    out.end = render_song(*gpu_, r, hooks);
    done.store(true);
    if (rival.joinable()) rival.join();
    return out;
  };
  const Rendered plain = render_once("plain.mp4", false);
  ASSERT_TRUE(plain.end) << plain.end.error().to_string();
  const Rendered slowed = render_once("slowed.mp4", true);
  ASSERT_TRUE(slowed.end) << slowed.end.error().to_string();
  EXPECT_EQ(plain.frame_hashes, slowed.frame_hashes);
}

// Without --intro a render opens on the visual itself, not on the program's start-up logo over
// black: the song's first frames show what its sound does.
TEST_F(SongRender, OpensOnTheVisualUnlessTheIntroIsAskedFor) {
  constexpr double kBlackLuma = 16.0;
  constexpr double kShown = 4.0; // above black by this much on average
  const auto first_frame_luma = [&](bool intro) {
    test::TempDir out;
    RenderRequest r = request(out / "video.mp4");
    r.to = 0.1;
    r.intro = intro;
    std::optional<double> mean;
    RenderHooks hooks;
    hooks.frame_done = [&](std::uint64_t n, const CapturedFrame& frame) {
      if (n != 0) return;
      const std::size_t luma = std::size_t{frame.width} * frame.height;
      double sum = 0.0;
      for (std::size_t i = 0; i < luma; ++i)
        sum += std::to_integer<int>(frame.pixels[i]);
      mean = sum / static_cast<double>(luma);
    };
    const auto ended = render_song(*gpu_, r, hooks);
    EXPECT_TRUE(ended) << ended.error().to_string();
    return mean.value_or(0.0);
  };
  EXPECT_NEAR(first_frame_luma(true), kBlackLuma, 1.0);
  EXPECT_GT(first_frame_luma(false), kBlackLuma + kShown);
}

// Whatever stops a render, nothing of it is left in the output folder, and the cause is named.
TEST_F(SongRender, AFailedOrCancelledRenderLeavesNothing) {
  test::TempDir out;
  // The stand-ins live beside the output folder, which must end up empty.
  test::TempDir scripts;
  // A stand-in for the encoder program that breaks one of its three jobs and passes on the others.
  const auto breaking = [&](const std::string& job) {
    const auto script = scripts / (job + ".sh");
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
  const auto stuck = scripts / "stuck.sh";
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
