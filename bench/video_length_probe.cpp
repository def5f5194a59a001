// How long the finish takes to learn how much video a one-hour recording holds: the program's own
// MP4 reader (box headers and index only) against the bundled ffmpeg counting every complete video
// packet (`-map 0:v -c copy -f null -`, which reads the whole file without decoding). The file is a
// fragmented FullHD-rate video like the encoder writes (a fragment every two seconds), made by
// repeating a short clip; both read the same file in the same run, each a few times, best kept.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "recorder/mp4_video.hpp"

namespace {

using namespace morvelle;
namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr int kClipSeconds = 10;
constexpr int kRepeats = 360; // 3600 s
constexpr int kRuns = 3;
constexpr const char* kClipBitrate = "8M";

bool run(const std::vector<std::string>& args, const fs::path& errors) {
  platform::SpawnOptions options;
  options.stderr_target = platform::OutputTarget::to_file(errors);
  auto spawned = platform::spawn("ffmpeg", args, options);
  if (!spawned) return false;
  auto status = spawned->process.wait();
  return status && status->success();
}

template <typename Step> double best_of(Step&& step) {
  double best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step();
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

} // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / "morvelle-bench-video-length";
  fs::create_directories(dir);
  const fs::path clip = dir / "clip.mp4", hour = dir / "hour.video.mp4", errors = dir / "ffmpeg.log";
  const std::string frag = "+frag_keyframe+empty_moov+default_base_moof";
  if (!run({"-hide_banner",
            "-y",
            "-nostdin",
            "-f",
            "lavfi",
            "-i",
            "testsrc2=size=1920x1080:rate=60",
            "-t",
            std::to_string(kClipSeconds),
            "-c:v",
            "libx264",
            "-preset",
            "ultrafast",
            "-b:v",
            kClipBitrate,
            "-g",
            "120",
            "-movflags",
            frag,
            clip.string()},
           errors) ||
      !run({"-hide_banner", "-y", "-nostdin", "-stream_loop", std::to_string(kRepeats - 1), "-i", clip.string(), "-c",
            "copy", "-movflags", frag, hour.string()},
           errors)) {
    std::fprintf(stderr, "cannot make the test file; see %s\n", errors.string().c_str());
    return 1;
  }

  double seconds = 0.0;
  const double reader = best_of([&] {
    const auto probed = probe_mp4_video(hour);
    seconds = probed ? probed->seconds : 0.0;
  });
  bool counted = true;
  const double packets = best_of([&] {
    counted =
        counted &&
        run({"-hide_banner", "-nostdin", "-i", hour.string(), "-map", "0:v", "-c", "copy", "-f", "null", "-"}, errors);
  });
  std::printf("file: %.0f s of video, %.2f GB%s\n", seconds, static_cast<double>(fs::file_size(hour)) / 1e9,
              counted ? "" : " (ffmpeg's count failed)");
  std::printf("%-32s %10s %8s\n", "how the length is found", "seconds", "ratio");
  std::printf("%-32s %10.3f %8.3f\n", "ffmpeg-packet-count (baseline)", packets, 1.0);
  std::printf("%-32s %10.3f %8.4f\n", "mp4-reader", reader, reader / packets);
  fs::remove_all(dir);
  return 0;
}
