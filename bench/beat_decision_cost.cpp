// Cost per 10 ms buffer of the beat decision on the capture thread: the onset detector the program
// uses against the loudness decision it replaced (sum of squares and analyse_buffer), measured in
// the same run on the same music-like sound; plus each one's share of the buffer's duration.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "audio/analysis.hpp"
#include "audio/beat_detector.hpp"
#include "common/clock.hpp"

namespace {

using namespace morvelle;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kBufferFrames = 480;
constexpr double kBufferSeconds = 0.01;
constexpr double kSoundSeconds = 8.0;
constexpr double kBpm = 128.0;

// Stereo sound with a kick on every beat, a hi-hat between and a chord underneath.
std::vector<float> music_like() {
  std::vector<float> values(static_cast<std::size_t>(kSoundSeconds * kRate) * kChannels);
  const double period = 60.0 / kBpm;
  for (std::size_t i = 0; i < values.size() / kChannels; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double in_beat = std::fmod(t, period);
    const double in_half = std::fmod(t + period / 2.0, period);
    const double kick = 0.7 * std::exp(-in_beat / 0.12) * std::sin(2.0 * 3.14159265 * 60.0 * in_beat);
    const double hat = 0.1 * std::exp(-in_half / 0.015) * std::sin(static_cast<double>(i) * 1.7 + i * i * 1e-3);
    const double chord = 0.05 * (std::sin(2.0 * 3.14159265 * 220.0 * t) + std::sin(2.0 * 3.14159265 * 330.0 * t));
    values[i * kChannels] = values[i * kChannels + 1] = static_cast<float>(kick + hat + chord);
  }
  return values;
}

// What the capture thread did per buffer before: the sum of squares and the loudness decision.
void loudness(benchmark::State& state) {
  const auto sound = music_like();
  AnalysisState analysis(real_now());
  std::size_t at = 0;
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t i = 0; i < kBufferFrames * kChannels; ++i)
      sum += static_cast<double>(sound[at + i]) * sound[at + i];
    analyse_buffer(analysis, sum, kBufferFrames * kChannels, real_now);
    benchmark::DoNotOptimize(analysis);
    at = (at + kBufferFrames * kChannels) % sound.size();
  }
}

// What it does now: the same plus the onset detector.
void onset(benchmark::State& state) {
  const auto sound = music_like();
  AnalysisState analysis(real_now());
  BeatDetector detector;
  detector.set_format(kRate, kChannels);
  std::size_t at = 0;
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t i = 0; i < kBufferFrames * kChannels; ++i)
      sum += static_cast<double>(sound[at + i]) * sound[at + i];
    measure_level(analysis, sum, kBufferFrames * kChannels);
    if (detector.feed(std::span<const float>(sound.data() + at, kBufferFrames * kChannels)))
      trigger_beat(analysis, real_now);
    benchmark::DoNotOptimize(analysis);
    at = (at + kBufferFrames * kChannels) % sound.size();
  }
}

BENCHMARK(loudness)->Name("baseline/decision");
BENCHMARK(onset)->Name("onset/decision");

// Prints the usual table, then each decision's CPU time per buffer as a share of the buffer's
// duration and the onset decision's as a ratio to the loudness decision's.
class ShareReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")) continue;
      // Per iteration, in seconds.
      times_[run.run_name.str()] = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCPU time per 10 ms buffer (48 kHz stereo):\n");
    for (const auto& [name, time] : times_)
      std::printf("  %-20s %9.2f us  %6.3f %% of the buffer\n", name.c_str(), time * 1e6,
                  100.0 * time / kBufferSeconds);
    const auto base = times_.find("baseline/decision");
    const auto onset = times_.find("onset/decision");
    if (base != times_.end() && onset != times_.end() && base->second > 0.0)
      std::printf("  onset / loudness decision: %.2fx\n", onset->second / base->second);
  }

private:
  std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
