// A song rendered into a video against the bare loop that only draws the same visual at the same
// size and reads it back (no analysis, no conversion, no encoder): frames per second of each, and
// render / bare as the ratio, at 320x180 and FullHD with the matrix visual. At or near 1 the
// analysis, the conversion and the encoding hide behind the drawing. Then the peak memory of this
// process over a render ten times as long as a first one, at a tiny size: long / short as the
// ratio, near 1 when memory stays flat over the length of a song. Each frame rate is the best of
// a few rounds.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>

#include "common/path_text.hpp"
#include "core/catalogue.hpp"
#include "platform/process.hpp"
#include "recorder/encoder_choice.hpp"
#include "recorder/encoder_discovery.hpp"
#include "render/song_render.hpp"
#include "renderer/frame_readback.hpp"
#include "renderer/uniforms.hpp"

namespace {

using namespace morvelle;

constexpr std::uint32_t kMatrix = visual_number(VisualKind::MatrixOne);
constexpr PixelSize kMemorySize{16, 16};
constexpr double kShortSongSeconds = 30.0;
constexpr double kLongSongSeconds = 300.0;

struct Case {
  const char* name;
  PixelSize size;
  double song_seconds;
};
constexpr Case kCases[] = {
    {"320x180", {320, 180}, 4.0},
    {"1920x1080", {1920, 1080}, 0.5},
};
constexpr int kRounds = 3;

// The highest of the frame rates measured so far.
struct Best {
  double fps = 0.0;
  bool take(std::optional<double> measured) {
    if (!measured) return false;
    fps = std::max(fps, *measured);
    return true;
  }
};

double seconds_since(Instant start) { return std::chrono::duration<double>(MonoClock::now() - start).count(); }

// A song of `seconds`: a tone whose loudness pulses twice a second, so there are beats to follow.
bool make_song(const std::filesystem::path& ffmpeg, const std::filesystem::path& path, double seconds) {
  const std::string source =
      "sine=f=220:d=" + std::to_string(seconds) + ",volume='0.2+0.7*lt(mod(t,0.5),0.05)':eval=frame";
  auto made = platform::spawn(ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-ac", "2", "-ar",
                                       "48000", path_utf8(path)});
  if (!made) return false;
  auto status = made->process.wait();
  return status && status->success();
}

// Frames per second of the bare loop, after its first frame.
std::optional<double> bare_fps(const GpuContext& gpu, PixelSize size, std::uint64_t frames, FrameFormat format) {
  auto renderer = OffscreenRenderer::create(gpu);
  if (!renderer) return std::nullopt;
  renderer->set_render_size(size);
  std::optional<Instant> first;
  std::uint64_t collected = 0;
  const auto collect = [&](Result<CapturedFrame> frame) {
    if (!frame) return false;
    if (++collected == 1) first = MonoClock::now();
    return true;
  };
  for (std::uint64_t n = 0; n < frames; ++n) {
    if (renderer->captures_in_flight() >= CaptureQueue::kMaxInFlight && !collect(renderer->wait_for_capture()))
      return std::nullopt;
    TripParams trip;
    trip.visual = kMatrix;
    trip.trip_time = static_cast<float>(n) / kRenderFps;
    const Uniforms uniforms = pack_uniforms(size, render_frame_time(n), AudioFeatures{}, trip);
    auto drawn = renderer->render(uniforms, kMatrix, format);
    if (!drawn) return std::nullopt;
    if (*drawn && !collect(std::move(**drawn))) return std::nullopt;
  }
  while (renderer->captures_in_flight() > 0)
    if (!collect(renderer->wait_for_capture())) return std::nullopt;
  if (!first || collected < 2) return std::nullopt;
  return static_cast<double>(collected - 1) / seconds_since(*first);
}

// Frames per second of a render of `song`, after its first frame; none when it failed.
std::optional<double> render_fps(const GpuContext& gpu, const RenderRequest& request) {
  std::optional<Instant> first;
  std::optional<Instant> last;
  std::uint64_t frames = 0;
  RenderHooks hooks;
  hooks.progress = [&](const RenderProgress& p) {
    if (p.frames_done == 1) first = MonoClock::now();
    last = MonoClock::now();
    frames = p.frames_done;
  };
  auto rendered = render_song(gpu, request, hooks);
  if (!rendered) {
    std::fprintf(stderr, "render failed: %s\n", rendered.error().to_string().c_str());
    return std::nullopt;
  }
  if (!first || frames < 2) return std::nullopt;
  return static_cast<double>(frames - 1) / std::chrono::duration<double>(*last - *first).count();
}

long peak_kilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

} // namespace

int main() {
  auto ffmpeg = find_encoder();
  auto gpu = GpuContext::open_headless();
  if (!ffmpeg || !gpu) {
    std::fprintf(stderr, "no ffmpeg or no GPU\n");
    return 1;
  }
  const auto folder = std::filesystem::temp_directory_path() / ("morvelle-render-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto request = [&](const std::filesystem::path& song, PixelSize size) {
    RenderRequest r;
    r.song = song;
    r.output = folder / "out.mp4";
    r.ffmpeg = *ffmpeg;
    r.encoder = program_encoder_choice().choose(*ffmpeg);
    r.size = size;
    r.look.visual = kMatrix;
    r.seed = SceneSeed{1, 0};
    return r;
  };

  int status = 0;
  // The same bare loop reading back I420 tells how much of the difference is the conversion.
  std::printf("%-16s %12s %12s %12s %7s\n", "throughput", "bare_fps", "bare_i420_fps", "render_fps", "ratio");
  for (const Case& c : kCases) {
    const auto song = folder / "song.wav";
    const auto frames = static_cast<std::uint64_t>(c.song_seconds * kRenderFps);
    if (!make_song(*ffmpeg, song, c.song_seconds)) {
      std::fprintf(stderr, "%s: no song\n", c.name);
      status = 1;
      continue;
    }
    // The three loops take turns, and each keeps its best round: on a shared machine a round can
    // be slowed by others, and the best one is the least disturbed.
    Best bare, bare_i420, rendered;
    bool ran = true;
    for (int round = 0; round < kRounds && ran; ++round) {
      ran = bare.take(bare_fps(*gpu, c.size, frames, FrameFormat::Rgba8Srgb)) &&
            bare_i420.take(bare_fps(*gpu, c.size, frames, FrameFormat::I420)) &&
            rendered.take(render_fps(*gpu, request(song, c.size)));
    }
    if (!ran) {
      std::fprintf(stderr, "%s: no figures\n", c.name);
      status = 1;
      continue;
    }
    std::printf("%-16s %12.2f %12.2f %12.2f %7.3f\n", c.name, bare.fps, bare_i420.fps, rendered.fps,
                rendered.fps / bare.fps);
  }

  std::printf("%-16s %12s %12s %7s\n", "peak_memory", "short_kb", "long_kb", "ratio");
  const auto short_song = folder / "short.wav";
  const auto long_song = folder / "long.wav";
  if (make_song(*ffmpeg, short_song, kShortSongSeconds) && make_song(*ffmpeg, long_song, kLongSongSeconds) &&
      render_fps(*gpu, request(short_song, kMemorySize))) {
    const long short_peak = peak_kilobytes();
    if (render_fps(*gpu, request(long_song, kMemorySize))) {
      const long long_peak = peak_kilobytes();
      std::printf("%-16s %12ld %12ld %7.3f\n", "16x16 30s/300s", short_peak, long_peak,
                  static_cast<double>(long_peak) / static_cast<double>(short_peak));
    } else {
      status = 1;
    }
  } else {
    status = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
