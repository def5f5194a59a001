// The encoder's memory when it is slower than the frames come: the program's own encoder line fed
// with changing frames at 60 fps for a few seconds, once as it is (a small input queue, so the
// pipe pushes back on the feed) and once with the former queue of 4096 frames, which lets ffmpeg
// read ahead into memory. Peak resident memory of the ffmpeg process, in the same run. Real ffmpeg
// with the encoder the recorder would choose; FullHD by default, "4k" by argument.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/frame_format.hpp"
#include "platform/process.hpp"
#include "recorder/encoder_choice.hpp"
#include "recorder/encoder_command.hpp"

namespace {

using namespace morvelle;
namespace fs = std::filesystem;

constexpr std::uint32_t kFps = 60;
constexpr int kSeconds = 6;
constexpr std::uint32_t kDistinctFrames = 8;
// Feeding stops early once ffmpeg holds this much: enough to show the growth on a shared machine.
constexpr std::uint64_t kMemoryCap = std::uint64_t{4} << 30;
constexpr const char* kFormerQueue = "4096";

// A field of /proc/<pid>/status in bytes (given there in kB); 0 when it cannot be read.
std::uint64_t status_bytes(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
  return 0;
}

std::vector<std::vector<std::byte>> paint_frames(std::uint32_t width, std::uint32_t height) {
  const I420Planes planes = i420_planes({width, height});
  std::vector<std::vector<std::byte>> frames;
  std::uint32_t noise = 2654435761u;
  for (std::uint32_t n = 0; n < kDistinctFrames; ++n) {
    std::vector<std::byte> pixels(planes.total);
    for (std::size_t i = 0; i < planes.total; ++i) {
      noise = noise * 1664525u + 1013904223u;
      pixels[i] = std::byte(static_cast<std::uint8_t>(i * 7 / 3 + n * 11 + (noise >> 29)));
    }
    frames.push_back(std::move(pixels));
  }
  return frames;
}

struct Figures {
  double peak_mb = 0.0;
  std::uint32_t fed = 0;
  bool capped = false;
};

Figures run(const fs::path& video, std::uint32_t width, std::uint32_t height, bool former_queue,
            const std::vector<std::vector<std::byte>>& frames, int seconds) {
  auto args = encoder_arguments(width, height, kFps, video, program_encoder_choice().choose("ffmpeg"));
  if (former_queue) {
    const auto queue = std::find(args.begin(), args.end(), "-thread_queue_size");
    *(queue + 1) = kFormerQueue;
  }
  platform::SpawnOptions options;
  options.stdin_pipe = true;
  options.stdin_pipe_size = std::size_t{1} << 20;
  auto spawned = platform::spawn("ffmpeg", args, options);
  if (!spawned || !spawned->stdin_pipe) {
    std::fprintf(stderr, "cannot start ffmpeg\n");
    std::exit(1);
  }
  const int pid = spawned->process.pid();
  Figures figures;
  // The feed writes from a thread of its own, as the recorder's writer does, so that a pipe that
  // pushes back holds up the feed but not the measuring.
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> fed{0};
  std::thread feed([&] {
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / kFps);
    auto tick = std::chrono::steady_clock::now();
    while (!stop) {
      if (!spawned->stdin_pipe->write_all(frames[fed % frames.size()])) break;
      ++fed;
      tick += interval;
      const auto now = std::chrono::steady_clock::now();
      if (now > tick) {
        tick = now;
      } else {
        std::this_thread::sleep_until(tick);
      }
    }
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (status_bytes(pid, "VmRSS") > kMemoryCap) {
      figures.capped = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  figures.peak_mb = static_cast<double>(status_bytes(pid, "VmHWM")) / 1e6;
  stop = true;
  // What the encoder still has is not waited for: it is killed, which also frees a blocked feed.
  spawned->process.kill();
  feed.join();
  spawned->stdin_pipe->close();
  (void)spawned->process.wait();
  figures.fed = fed;
  return figures;
}

} // namespace

// Optional arguments: "4k", seconds.
int main(int argc, char** argv) {
  platform::ignore_broken_pipe_signal();
  const bool uhd = argc > 1 && std::string(argv[1]) == "4k";
  const int seconds = argc > 2 ? std::atoi(argv[2]) : kSeconds;
  const std::uint32_t width = uhd ? 3840 : 1920, height = uhd ? 2160 : 1080;
  const fs::path folder = fs::temp_directory_path() / ("morvelle-queue-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::fprintf(stderr, "%d s of %ux%u at %u fps into %s, small queue and then 4096\n", seconds, width, height, kFps,
               video_encoder_name(program_encoder_choice().choose("ffmpeg")));
  const auto frames = paint_frames(width, height);
  const Figures small = run(folder / "small.mp4", width, height, false, frames, seconds);
  const Figures former = run(folder / "former.mp4", width, height, true, frames, seconds);
  fs::remove_all(folder);

  std::printf("%-18s %10s %10s %8s %8s\n", "input_queue", "peak_MB", "frames_fed", "capped", "ratio");
  std::printf("%-18s %10.1f %10u %8s %8.3f\n", "4096(former)", former.peak_mb, former.fed, former.capped ? "yes" : "no",
              1.0);
  std::printf("%-18s %10.1f %10u %8s %8.3f\n", "small", small.peak_mb, small.fed, small.capped ? "yes" : "no",
              small.peak_mb / former.peak_mb);
  return 0;
}
