// The time from "stop" to "Opname opgeslagen" for a 60 s FullHD recording, during which the
// event loop is blocked: the encoder ending its file, then the mux with the sound. The fragmented
// intermediate the recorder writes against the former one with its index moved to the front
// (+faststart), which makes the encoder rewrite the whole file as it ends; same frames, same
// sound, same machine, in the same run. Real ffmpeg with the encoder the recorder would choose.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/process.hpp"
#include "recorder/encoder_choice.hpp"
#include "recorder/encoder_command.hpp"
#include "recorder/final_file.hpp"
#include "recorder/recording_files.hpp"

namespace {

using namespace morvelle;
namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080, kFps = 60;
constexpr int kSeconds = 60;
// Grain on the picture: more levels, more to encode.
constexpr std::uint32_t kGrainLevels = 1;
constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;

// Pictures with detail that move from one to the next, so that the encoder has about as much to
// do and to write as with the visuals (a few tens of Mbit/s); a short cycle of them is fed over and
// over, which keeps painting out of the paced loop.
constexpr std::uint32_t kDistinctFrames = 16;

std::vector<std::vector<std::byte>> paint_frames(std::uint32_t grain_levels) {
  std::vector<std::vector<std::byte>> frames;
  std::uint32_t noise = 2654435761u;
  for (std::uint32_t n = 0; n < kDistinctFrames; ++n) {
    std::vector<std::byte> pixels(std::size_t{kWidth} * kHeight * 4);
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::byte* p = &pixels[(std::size_t{y} * kWidth + x) * 4];
        noise = noise * 1664525u + 1013904223u;
        const std::uint32_t grain = (noise >> 24) % grain_levels;
        p[0] = std::byte(static_cast<std::uint8_t>(((x + 6 * n) ^ (y / 2)) + grain));
        p[1] = std::byte(static_cast<std::uint8_t>((y + 4 * n) * 3 / 2 + grain));
        p[2] = std::byte(static_cast<std::uint8_t>(((x / 3) ^ (y + 2 * n)) + grain));
        p[3] = std::byte{255};
      }
    frames.push_back(std::move(pixels));
  }
  return frames;
}

void write_sound(const fs::path& path, int seconds) {
  std::vector<float> samples(std::size_t{kRate} * kChannels * static_cast<std::size_t>(seconds));
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i / kChannels) / kRate));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
}

// The encoder's arguments for `video`: as the recorder writes them, or with the former output side.
std::vector<std::string> encoder_line(const fs::path& video, VideoEncoder encoder, bool fragmented) {
  auto args = encoder_arguments(kWidth, kHeight, kFps, video, encoder);
  if (fragmented) return args;
  // Everything from the keyframe interval on is the fragmented output side.
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == "-g") {
      args.resize(i);
      break;
    }
  args.insert(args.end(), {"-movflags", "+faststart", path_argument(video)});
  return args;
}

// Frames the encoder holds back for its own look-ahead until its input ends.
constexpr std::uint32_t kEncoderDelayFrames = 16;
constexpr auto kCatchUpLimit = std::chrono::minutes(5);

// The last "frame=" of ffmpeg's progress file.
std::uint32_t encoded_frames(const fs::path& progress) {
  std::ifstream in(progress);
  std::uint32_t frames = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("frame=", 0) == 0) frames = static_cast<std::uint32_t>(std::strtoul(line.c_str() + 6, nullptr, 10));
  return frames;
}

struct Timing {
  double encoder_end = 0.0; // from closing the encoder's input to its exit
  double mux = 0.0;         // the final file
  double intermediate_mb = 0.0;
  int late_ticks = 0;   // ticks the feed fell behind (the encoder did not keep up)
  double backlog = 0.0; // waited after the last frame for the encoder to catch up
  double total() const { return encoder_end + mux; }
};

Timing run(const fs::path& folder, const std::string& name, VideoEncoder encoder, bool fragmented,
           const std::vector<std::vector<std::byte>>& frames, int seconds) {
  const RecordingFiles files = recording_files(folder, name);
  write_sound(files.audio_path, seconds);
  platform::SpawnOptions options;
  options.stdin_pipe = true;
  options.stdin_pipe_size = std::size_t{1} << 20;
  // The encoder's progress tells when it has caught up with the frames fed so far.
  const fs::path progress = folder / (name + ".progress");
  auto args = encoder_line(files.video_path, encoder, fragmented);
  args.insert(args.end() - 1, {"-progress", progress.string()});
  auto spawned = platform::spawn("ffmpeg", args, options);
  if (!spawned || !spawned->stdin_pipe) {
    std::fprintf(stderr, "cannot start ffmpeg\n");
    std::exit(1);
  }
  // Paced like the recorder's writer: one frame per tick, a late tick starts afresh.
  Timing timing;
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / kFps);
  auto deadline = std::chrono::steady_clock::now();
  const auto end = deadline + std::chrono::seconds(seconds);
  std::uint32_t fed = 0;
  for (; deadline < end; ++fed) {
    if (!spawned->stdin_pipe->write_all(frames[fed % frames.size()])) {
      std::fprintf(stderr, "the encoder stopped reading\n");
      std::exit(1);
    }
    deadline += interval;
    const auto now = std::chrono::steady_clock::now();
    if (now > deadline) {
      ++timing.late_ticks;
      deadline = now;
    } else {
      std::this_thread::sleep_until(deadline);
    }
  }

  // On a machine where the encoder keeps up, it has (nearly) all frames behind it when the user
  // stops; here it may have fallen behind, so the stop waits until it has caught up, and the time
  // that took is only reported.
  const auto caught_up_from = std::chrono::steady_clock::now();
  while (encoded_frames(progress) + kEncoderDelayFrames < fed &&
         std::chrono::steady_clock::now() - caught_up_from < kCatchUpLimit)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto stop = std::chrono::steady_clock::now();
  timing.backlog = Seconds(stop - caught_up_from).count();
  spawned->stdin_pipe->close();
  (void)spawned->process.wait();
  const auto encoded = std::chrono::steady_clock::now();
  timing.intermediate_mb = static_cast<double>(fs::file_size(files.video_path)) / 1e6;
  const FinalFileJob job{"ffmpeg", files, kRate, kChannels, std::nullopt, std::nullopt, std::nullopt};
  const auto final_file = make_final_file(job);
  const auto saved = std::chrono::steady_clock::now();
  if (!final_file || !final_file->with_sound) {
    std::fprintf(stderr, "no final file with sound: %s\n",
                 final_file ? "mux failed" : final_file.error().to_string().c_str());
    std::exit(1);
  }
  timing.encoder_end = Seconds(encoded - stop).count();
  timing.mux = Seconds(saved - encoded).count();
  fs::remove(final_file->path);
  return timing;
}

} // namespace

// Optional arguments, for trying other lengths and pictures: seconds, grain levels.
int main(int argc, char** argv) {
  platform::ignore_broken_pipe_signal();
  const int seconds = argc > 1 ? std::atoi(argv[1]) : kSeconds;
  const std::uint32_t grain = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : kGrainLevels;
  const fs::path folder = fs::temp_directory_path() / ("morvelle-finish-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const VideoEncoder encoder = program_encoder_choice().choose("ffmpeg");
  std::fprintf(stderr, "%d s of FullHD into %s in real time, twice\n", seconds, video_encoder_name(encoder));
  const auto frames = paint_frames(grain);

  const Timing faststart = run(folder, "faststart", encoder, false, frames, seconds);
  const Timing fragmented = run(folder, "fragmented", encoder, true, frames, seconds);
  fs::remove_all(folder);

  std::printf("%-22s %10s %10s %10s %10s %10s %12s %7s\n", "intermediate", "video_MB", "late_ticks", "backlog_s",
              "encoder_s", "mux_s", "stop_to_saved", "ratio");
  const auto row = [&](const char* label, const Timing& t) {
    std::printf("%-22s %10.1f %10d %10.1f %10.3f %10.3f %12.3f %7.3f\n", label, t.intermediate_mb, t.late_ticks,
                t.backlog, t.encoder_end, t.mux, t.total(), t.total() / faststart.total());
  };
  row("faststart(former)", faststart);
  row("fragmented", fragmented);
  return 0;
}
