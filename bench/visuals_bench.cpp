// Frame time of each visual on this machine's GPU, at 960x540 and 1920x1080, as ratios against the
// matrix visual measured in the same run (the "ratio_*" counters). Frames of the four visuals are
// drawn in turn so that the load of a shared machine hits all alike; each frame is timed until
// the GPU has finished it.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "headless_gpu.hpp"

namespace {

using namespace morvelle;

using Gpu = bench::HeadlessGpu;
Gpu& gpu() { return bench::headless_gpu(); }

using Clock = std::chrono::steady_clock;

constexpr std::array<std::uint32_t, 4> kVisuals{1, 2, 3, 4};
constexpr std::array<const char*, 4> kNames{"one", "two", "three", "matrix"};
constexpr std::size_t kBaseline = 3; // the matrix visual

void BM_VisualFrameTime(benchmark::State& state) {
  Gpu& g = gpu();
  if (!g.renderer) {
    state.SkipWithError("no GPU");
    return;
  }
  const PixelSize size{static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1))};
  g.renderer->set_render_size(size);
  std::array<double, 4> seconds{};
  for (auto _ : state) {
    for (std::size_t v = 0; v < kVisuals.size(); ++v) {
      TripParams trip;
      trip.visual = kVisuals[v];
      trip.trip_time = 30.0f; // mid-dive: zoomed in, after the logo
      const Uniforms uniforms = pack_uniforms(size, Nanos(30'000'000'000), AudioFeatures{0.4f, 0.2f, 1.0f}, trip);
      const auto start = Clock::now();
      if (!g.renderer->render(uniforms, kVisuals[v], std::nullopt)) state.SkipWithError("render failed");
      g.context->poll(true);
      seconds[v] += std::chrono::duration<double>(Clock::now() - start).count();
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  for (std::size_t v = 0; v < kVisuals.size(); ++v) {
    state.counters[std::string(kNames[v]) + "_ms"] = 1000.0 * seconds[v] / iterations;
    if (v != kBaseline) state.counters[std::string("ratio_") + kNames[v]] = seconds[v] / seconds[kBaseline];
  }
}
BENCHMARK(BM_VisualFrameTime)
    ->Args({960, 540})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5.0)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
