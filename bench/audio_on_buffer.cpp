// Cost of the capture callback per sample, against a loop that only sums the squares of the same
// buffer, measured in the same run; plus a count of allocations per buffer (must be zero). The
// callback as it was before the tap got its writer thread runs beside it for comparison.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "audio/analysis.hpp"
#include "audio/audio_shared.hpp"
#include "audio/tap_writer.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

} // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using morvelle::AudioShared;

// 10 ms of 48 kHz stereo, the size PulseAudio delivers with our fragment setting.
constexpr std::size_t kBufferValues = 480 * 2;
// Taps go to the null device so that the figures measure our work, not the disk.
constexpr const char* kTapPath = "/dev/null";

template <typename T> std::vector<T> test_signal() {
  std::vector<T> samples(kBufferValues);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double x = 0.6 * std::sin(static_cast<double>(i) * 0.0576);
    if constexpr (std::is_same_v<T, float>) {
      samples[i] = static_cast<float>(x);
    } else {
      samples[i] = static_cast<T>(x * 32767.0);
    }
  }
  return samples;
}

template <typename T> void baseline_sum_of_squares(benchmark::State& state) {
  const auto samples = test_signal<T>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(samples.data());
    double sum = 0.0;
    for (const T value : samples) {
      const double x = value;
      sum += x * x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBufferValues));
}

template <typename T> void on_buffer(benchmark::State& state) {
  const bool tap = state.range(0) != 0;
  const auto samples = test_signal<T>();
  AudioShared shared;
  shared.set_shape(48000, 2);
  if (tap && !shared.start_tap(kTapPath)) state.SkipWithError("cannot open the tap");
  const std::span<const T> buffer(samples);
  const std::uint64_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(samples.data());
    shared.on_buffer(buffer);
  }
  const std::uint64_t allocations = g_allocations.load() - allocations_before;
  state.counters["allocs_per_buffer"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  if (allocations != 0) state.SkipWithError("on_buffer allocated");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBufferValues));
}

// The capture thread's work per f32 buffer as it was before the tap had a thread of its own: the
// analysis and the tap's file buffer filled under the lock, written out from there.
template <typename T> void before_writer_thread(benchmark::State& state) {
  const auto samples = test_signal<T>();
  std::mutex mutex;
  morvelle::AnalysisState analysis(morvelle::MonoClock::now());
  auto tap = morvelle::TapWriter::create(kTapPath);
  if (!tap) state.SkipWithError("cannot open the tap");
  const morvelle::NowFn now = morvelle::real_now;
  for (auto _ : state) {
    benchmark::DoNotOptimize(samples.data());
    double sum = 0.0;
    for (const T value : samples) {
      const double x = morvelle::sample_to_f32(value);
      sum += x * x;
    }
    const std::lock_guard lock(mutex);
    morvelle::analyse_buffer(analysis, sum, samples.size(), now);
    tap->append(std::span<const T>(samples));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBufferValues));
}

BENCHMARK(baseline_sum_of_squares<float>)->Name("baseline/F32");
BENCHMARK(before_writer_thread<float>)->Name("before_writer_thread/F32");
BENCHMARK(baseline_sum_of_squares<std::int16_t>)->Name("baseline/I16");
BENCHMARK(on_buffer<float>)->Name("on_buffer/F32")->ArgName("tap")->Arg(0)->Arg(1);
BENCHMARK(on_buffer<std::int16_t>)->Name("on_buffer/I16")->ArgName("tap")->Arg(0)->Arg(1);

// Prints the usual table, then every run's time per buffer as a ratio to its format's baseline.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // With repetitions the median stands for the run.
      if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")) continue;
      times_[run.run_name.str()] = run.GetAdjustedCPUTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nper-sample cost relative to the sum-of-squares loop over the same buffer:\n");
    for (const auto& [name, time] : times_) {
      const std::string format = name.find("I16") != std::string::npos ? "I16" : "F32";
      const auto base = times_.find("baseline/" + format);
      if (base == times_.end() || base->second <= 0.0) continue;
      std::printf("  %-24s %6.2fx\n", name.c_str(), time / base->second);
    }
  }

private:
  std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
