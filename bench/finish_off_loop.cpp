// What the window does while a recording is finished: a frame loop paced at 60 Hz feeds a real
// recording (real ffmpeg, the encoder the program would choose) for a while and then stops it,
// once with the finish on the loop's own thread (the former way) and once handed to the finisher
// thread, and goes on drawing until the outcome is there. Per way: the frames drawn between stop
// and outcome, the longest gap between two drawn frames then against the longest while recording,
// and the time from stop to outcome, the latter against the former way's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/finishing.hpp"
#include "core/frame_format.hpp"
#include "recorder/encoder_choice.hpp"
#include "recorder/recorder.hpp"

namespace {

using namespace morvelle;
namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

// 640x360: what the software encoder keeps up with on a shared two-core machine, so that the time
// to the outcome is the finish's and not an encoder's backlog; FullHD by argument.
constexpr std::uint32_t kWidth = 640, kHeight = 360, kFps = 60;
constexpr int kSeconds = 10;
// Each way this many times, taking turns, so that the machine's load falls on both alike; the
// medians are shown.
constexpr int kRounds = 3;
constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::uint32_t kDistinctFrames = 16;
// Frames reach a recording this long after its start, as in the frame loop.
constexpr auto kWarmUp = std::chrono::milliseconds(350);

std::vector<std::vector<std::byte>> paint_frames(std::uint32_t width, std::uint32_t height) {
  const I420Planes planes = i420_planes({width, height});
  std::vector<std::vector<std::byte>> frames;
  std::uint32_t noise = 2654435761u;
  for (std::uint32_t n = 0; n < kDistinctFrames; ++n) {
    std::vector<std::byte> pixels(planes.total);
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        noise = noise * 1664525u + 1013904223u;
        pixels[std::size_t{y} * width + x] =
            std::byte(static_cast<std::uint8_t>(((x + 6 * n) ^ (y / 2)) + (noise >> 30)));
      }
    for (std::size_t i = planes.y_bytes; i < planes.total; ++i)
      pixels[i] = std::byte(static_cast<std::uint8_t>(i / 64 + n * 5));
    frames.push_back(std::move(pixels));
  }
  return frames;
}

void write_sound(const fs::path& path, int seconds) {
  std::vector<float> samples(std::size_t{kRate} * kChannels * static_cast<std::size_t>(seconds + 1), 0.1f);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
}

struct Figures {
  int frames_while_finishing = 0;
  double longest_gap_recording = 0.0;
  double longest_gap_finishing = 0.0;
  double stop_to_outcome = 0.0;
  std::string outcome;
};

Figures run(const fs::path& folder, const std::string& name, bool on_finisher, std::uint32_t width,
            std::uint32_t height, int seconds, const std::vector<std::vector<std::byte>>& frames) {
  RecorderOptions options;
  options.encoder_path = "ffmpeg";
  options.recordings_dir = folder;
  options.video_encoder = program_encoder_choice().choose("ffmpeg");
  options.timestamp = name;
  auto started = Recorder::start(options, width, height, kFps, kRate, kChannels);
  if (!started) {
    std::fprintf(stderr, "cannot start the recording: %s\n", started.error().to_string().c_str());
    std::exit(1);
  }
  std::unique_ptr<Recorder> recorder = std::move(*started);
  write_sound(recorder->audio_path(), seconds);

  Figures figures;
  Finisher finisher;
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / kFps);
  auto tick = std::chrono::steady_clock::now();
  const auto stop_at = tick + std::chrono::seconds(seconds);
  auto last_drawn = tick;
  std::optional<std::chrono::steady_clock::time_point> stopped;
  std::uint32_t number = 0;
  for (;;) {
    // A frame: drawn at its tick, handed to the recording while one runs.
    const auto now = std::chrono::steady_clock::now();
    const double gap = Seconds(now - last_drawn).count();
    last_drawn = now;
    if (stopped) {
      figures.longest_gap_finishing = std::max(figures.longest_gap_finishing, gap);
      ++figures.frames_while_finishing;
      auto done = finisher.take_done();
      if (!done.empty()) {
        figures.stop_to_outcome = Seconds(now - *stopped).count();
        figures.outcome = done.front().line;
        break;
      }
    } else {
      figures.longest_gap_recording = std::max(figures.longest_gap_recording, gap);
      if (now - recorder->started_at() >= kWarmUp) {
        CapturedFrame frame{frames[number % frames.size()], width, height, kRecordingFormat, now};
        ++number;
        (void)recorder->push_frame(std::move(frame));
      }
      if (now >= stop_at) {
        stopped = now;
        if (on_finisher) {
          finisher.start([session = std::shared_ptr<RecordingSession>(std::move(recorder))](
                             const FinishProgress& progress) { return finish_session(*session, {}, progress); },
                         true);
        } else {
          // The former way: nothing is drawn until the finish is done.
          const OutcomeTexts told = finish_session(*recorder, {}, {});
          finisher.start([told](const FinishProgress&) { return told; }, true);
        }
      }
    }
    tick += interval;
    const auto after = std::chrono::steady_clock::now();
    if (after > tick) {
      tick = after;
    } else {
      std::this_thread::sleep_until(tick);
    }
  }
  return figures;
}

// Each figure's median over the runs.
Figures median(std::vector<Figures> runs) {
  const auto middle = [&](auto field) {
    std::sort(runs.begin(), runs.end(), [&](const Figures& a, const Figures& b) { return a.*field < b.*field; });
    return runs[runs.size() / 2].*field;
  };
  Figures m;
  m.frames_while_finishing = middle(&Figures::frames_while_finishing);
  m.longest_gap_recording = middle(&Figures::longest_gap_recording);
  m.longest_gap_finishing = middle(&Figures::longest_gap_finishing);
  m.stop_to_outcome = middle(&Figures::stop_to_outcome);
  m.outcome = runs.front().outcome;
  return m;
}

} // namespace

// Optional arguments: seconds recorded, "fullhd" for 1920x1080.
int main(int argc, char** argv) {
  platform::ignore_broken_pipe_signal();
  const int seconds = argc > 1 ? std::atoi(argv[1]) : kSeconds;
  const bool fullhd = argc > 2 && std::string(argv[2]) == "fullhd";
  const std::uint32_t width = fullhd ? 1920 : kWidth, height = fullhd ? 1080 : kHeight;
  const fs::path folder = fs::temp_directory_path() / ("morvelle-finish-loop-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::fprintf(stderr, "%d s at %ux%u, finished on the loop's thread and on the finisher's, %d times each\n", seconds,
               width, height, kRounds);
  const auto frames = paint_frames(width, height);
  std::vector<Figures> blocking_runs, finisher_runs;
  for (int round = 0; round < kRounds; ++round) {
    blocking_runs.push_back(run(folder, "blocking_" + std::to_string(round), false, width, height, seconds, frames));
    finisher_runs.push_back(run(folder, "finisher_" + std::to_string(round), true, width, height, seconds, frames));
  }
  fs::remove_all(folder);
  const Figures blocking = median(blocking_runs);
  const Figures finisher = median(finisher_runs);
  std::fprintf(stderr, "outcomes: %s | %s\n", blocking.outcome.c_str(), finisher.outcome.c_str());

  std::printf("%-22s %8s %12s %12s %12s %10s\n", "finish", "frames", "gap_rec_s", "gap_finish_s", "stop_to_out_s",
              "ratio");
  std::printf("%-22s %8d %12.3f %12.3f %12.3f %10.3f\n", "gap_on_loop(former)", blocking.frames_while_finishing,
              blocking.longest_gap_recording, blocking.longest_gap_finishing, blocking.stop_to_outcome,
              blocking.longest_gap_finishing / blocking.longest_gap_recording);
  std::printf("%-22s %8d %12.3f %12.3f %12.3f %10.3f\n", "gap_on_finisher", finisher.frames_while_finishing,
              finisher.longest_gap_recording, finisher.longest_gap_finishing, finisher.stop_to_outcome,
              finisher.longest_gap_finishing / finisher.longest_gap_recording);
  std::printf("%-22s %8s %12s %12s %12.3f %10.3f\n", "stop_to_outcome", "-", "-", "-", finisher.stop_to_outcome,
              finisher.stop_to_outcome / blocking.stop_to_outcome);
  return 0;
}
