// The time from "stop" to "Opname opgeslagen" for a 60 s FullHD recording, during which the
// event loop is blocked: the encoder ending its file, then the mux with the sound. The fragmented
// intermediate the recorder writes against the former one with its index moved to the front
// (+faststart), which makes the encoder rewrite the whole file as it ends; same frames, same
// sound, same machine, in the same run. Real ffmpeg with the encoder the recorder would choose.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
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
constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;

// A picture with detail that moves every frame, so that the encoder has about as much to do and to
// write as with the visuals (a few tens of Mbit/s).
void paint(std::vector<std::byte>& pixels, std::uint32_t n) {
  std::uint32_t noise = n * 2654435761u;
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::byte* p = &pixels[(std::size_t{y} * kWidth + x) * 4];
      noise = noise * 1664525u + 1013904223u;
      const std::uint32_t grain = (noise >> 28) & 7u;
      p[0] = std::byte(static_cast<std::uint8_t>(((x + 3 * n) ^ (y / 2)) + grain));
      p[1] = std::byte(static_cast<std::uint8_t>((y + 2 * n) * 3 / 2 + grain));
      p[2] = std::byte(static_cast<std::uint8_t>(((x / 3) ^ (y + n)) + grain));
      p[3] = std::byte{255};
    }
}

void write_sound(const fs::path& path) {
  std::vector<float> samples(std::size_t{kRate} * kChannels * kSeconds);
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

struct Timing {
  double encoder_end = 0.0; // from closing the encoder's input to its exit
  double mux = 0.0;         // the final file
  double intermediate_mb = 0.0;
  double total() const { return encoder_end + mux; }
};

Timing run(const fs::path& folder, const std::string& name, VideoEncoder encoder, bool fragmented) {
  const RecordingFiles files = recording_files(folder, name);
  write_sound(files.audio_path);
  platform::SpawnOptions options;
  options.stdin_pipe = true;
  options.stdin_pipe_size = std::size_t{1} << 20;
  auto spawned = platform::spawn("ffmpeg", encoder_line(files.video_path, encoder, fragmented), options);
  if (!spawned || !spawned->stdin_pipe) {
    std::fprintf(stderr, "cannot start ffmpeg\n");
    std::exit(1);
  }
  std::vector<std::byte> frame(std::size_t{kWidth} * kHeight * 4);
  for (std::uint32_t n = 0; n < kSeconds * kFps; ++n) {
    paint(frame, n);
    if (!spawned->stdin_pipe->write_all(frame)) {
      std::fprintf(stderr, "the encoder stopped reading\n");
      std::exit(1);
    }
  }

  Timing timing;
  const auto stop = std::chrono::steady_clock::now();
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

int main() {
  platform::ignore_broken_pipe_signal();
  const fs::path folder = fs::temp_directory_path() / ("morvelle-finish-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const VideoEncoder encoder = program_encoder_choice().choose("ffmpeg");
  std::fprintf(stderr, "60 s of FullHD into %s, twice; this takes a few minutes\n", video_encoder_name(encoder));

  const Timing faststart = run(folder, "faststart", encoder, false);
  const Timing fragmented = run(folder, "fragmented", encoder, true);
  fs::remove_all(folder);

  std::printf("%-22s %10s %12s %10s %10s %7s\n", "intermediate", "video MB", "encoder s", "mux s", "stop->saved",
              "ratio");
  const auto row = [&](const char* label, const Timing& t) {
    std::printf("%-22s %10.1f %12.3f %10.3f %10.3f %7.3f\n", label, t.intermediate_mb, t.encoder_end, t.mux, t.total(),
                t.total() / faststart.total());
  };
  row("faststart(former)", faststart);
  row("fragmented", fragmented);
  return 0;
}
