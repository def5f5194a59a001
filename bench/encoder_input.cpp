// Encoder-side CPU time per recorded frame: an ffmpeg child fed the input of before (RGBA, which
// it converts to yuv420p on the CPU before any encoder sees it) against one fed the recording's
// input (I420 as the GPU converted it, tagged BT.709), at FullHD and 4K. Both write to ffmpeg's
// null muxer, so the conversion is what differs. Printed per size: the child's user + system time
// per frame (from the resource usage of the waited-for child), the bytes piped per frame, and
// new / old as the ratio.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/frame_format.hpp"
#include "platform/process.hpp"
#include "recorder/encoder_command.hpp"
#include "recorder/recorder.hpp"

namespace {

using namespace morvelle;

constexpr std::uint32_t kFps = 60;
const std::vector<std::string> kNullOutput{"-pix_fmt", "yuv420p", "-f", "null", "-"};

// The program's own input arguments, up to the choice of encoder.
std::vector<std::string> recording_input(PixelSize size) {
  std::vector<std::string> args =
      encoder_arguments(size.width, size.height, kFps, "unused.mp4", VideoEncoder::Software);
  args.erase(std::find(args.begin(), args.end(), "-c:v"), args.end());
  return args;
}

// The input of before: raw RGBA, untagged.
std::vector<std::string> rgba_input(PixelSize size) {
  return {"-hide_banner",
          "-loglevel",
          "warning",
          "-y",
          "-thread_queue_size",
          "4096",
          "-f",
          "rawvideo",
          "-pix_fmt",
          "rgba",
          "-s",
          std::to_string(size.width) + "x" + std::to_string(size.height),
          "-framerate",
          std::to_string(kFps),
          "-i",
          "-",
          "-an"};
}

double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds per frame of one ffmpeg run fed `frames` copies of `frame`.
double cpu_per_frame(std::vector<std::string> args, const std::vector<std::byte>& frame, int frames) {
  args.insert(args.end(), kNullOutput.begin(), kNullOutput.end());
  platform::SpawnOptions options;
  options.stdin_pipe = true;
  options.stdin_pipe_size = kEncoderPipeSize;
  const double before = children_cpu_seconds();
  auto spawned = platform::spawn("ffmpeg", args, options);
  if (!spawned || !spawned->stdin_pipe) {
    std::fprintf(stderr, "cannot start ffmpeg\n");
    std::exit(1);
  }
  for (int i = 0; i < frames; ++i) {
    if (auto written = spawned->stdin_pipe->write_all(frame); !written) {
      std::fprintf(stderr, "ffmpeg stopped reading: %s\n", written.error().to_string().c_str());
      std::exit(1);
    }
  }
  spawned->stdin_pipe->close();
  auto status = spawned->process.wait();
  if (!status || !status->success()) {
    std::fprintf(stderr, "ffmpeg failed\n");
    std::exit(1);
  }
  return (children_cpu_seconds() - before) / frames;
}

std::vector<std::byte> pattern(std::size_t bytes) {
  std::vector<std::byte> frame(bytes);
  for (std::size_t i = 0; i < bytes; ++i)
    frame[i] = static_cast<std::byte>((i * 7 + i / 4096) & 0xFF);
  return frame;
}

} // namespace

int main() {
  platform::ignore_broken_pipe_signal();
  struct Size {
    const char* name;
    PixelSize size;
    int frames;
  };
  const Size sizes[] = {{"1920x1080", {1920, 1080}, 120}, {"3840x2160", {3840, 2160}, 40}};
  constexpr int kRounds = 3;
  std::printf("%-10s %16s %16s %14s %14s %7s\n", "frame", "rgba_cpu_ms", "i420_cpu_ms", "rgba_bytes", "i420_bytes",
              "ratio");
  for (const auto& s : sizes) {
    const auto rgba = pattern(frame_bytes(FrameFormat::Rgba8Srgb, s.size));
    const auto i420 = pattern(frame_bytes(kRecordingFormat, s.size));
    // Best of a few rounds each, interleaved, so both see the same machine.
    double old_best = 1e9, new_best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      old_best = std::min(old_best, cpu_per_frame(rgba_input(s.size), rgba, s.frames));
      new_best = std::min(new_best, cpu_per_frame(recording_input(s.size), i420, s.frames));
    }
    std::printf("%-10s %16.2f %16.2f %14zu %14zu %7.3f\n", s.name, old_best * 1e3, new_best * 1e3, rgba.size(),
                i420.size(), new_best / old_best);
  }
  return 0;
}
