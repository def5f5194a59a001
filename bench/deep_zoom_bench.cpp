// Frame time of the fractal visuals with deep pixels iterated against the reference orbit ("new")
// against the shader that carried every sample point in plain floats ("old", bench/baseline/),
// at 1920x1080 on this machine's GPU. Each frame is timed until the GPU has finished it, as the
// process's CPU time ("ratio_new_over_old": on a software GPU that is the frame's cost, and other
// programs on a shared machine do not show in it) and as wall time ("ratio_wall_new_over_old").
// New and old frames alternate, each going first in turn. Configurations: shallow (both draw with
// floats), the deepest zooms of One and Two, and Three at its peak (it never needs the orbit).
//
// The scene-change benchmark times the CPU work of a new scene (reference orbit computed and
// uploaded) against a frame's ordinary 64-byte uniform write, in the same run.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "headless_gpu.hpp"

namespace morvelle::embedded {
extern const std::string_view k_fractal_baseline_wgsl;
} // namespace morvelle::embedded

namespace {

using namespace morvelle;

using Clock = std::chrono::steady_clock;

struct Config {
  const char* name;
  std::uint32_t visual;
  float scene;
  float trip_time;
};

constexpr std::array<Config, 6> kConfigs{{
    {"two_shallow_30s", 2, 0.0f, 30.0f},
    {"two_deep_250s_scene0", 2, 0.0f, 250.0f},
    {"two_deep_400s_scene2", 2, 2.0f, 400.0f},
    {"two_deep_400s_scene1", 2, 1.0f, 400.0f},
    {"one_deep_300s_scene0", 1, 0.0f, 300.0f},
    {"three_peak_127s_scene0", 3, 0.0f, 127.5f},
}};

// Past the logo and the intro fade.
constexpr Nanos kRendererAge{30'000'000'000};
const AudioFeatures kAudio{0.4f, 0.2f, 1.0f};

OffscreenRenderer* baseline_renderer() {
  static std::optional<OffscreenRenderer> baseline = []() -> std::optional<OffscreenRenderer> {
    bench::HeadlessGpu& g = bench::headless_gpu();
    if (!g.context) return std::nullopt;
    VisualShaders shaders = VisualShaders::embedded();
    shaders.fractal = std::string(embedded::k_fractal_baseline_wgsl);
    auto renderer = OffscreenRenderer::create(*g.context, shaders);
    if (!renderer) return std::nullopt;
    return std::move(*renderer);
  }();
  return baseline ? &*baseline : nullptr;
}

struct FrameCost {
  double cpu_seconds = 0.0;
  double wall_seconds = 0.0;
};

void add_frame(FrameCost& cost, OffscreenRenderer& renderer, const GpuContext& context, const Uniforms& uniforms,
               std::uint32_t visual, benchmark::State& state) {
  const std::clock_t cpu_start = std::clock();
  const auto wall_start = Clock::now();
  if (!renderer.render(uniforms, visual, std::nullopt)) state.SkipWithError("render failed");
  context.poll(true);
  cost.wall_seconds += std::chrono::duration<double>(Clock::now() - wall_start).count();
  cost.cpu_seconds += static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
}

void BM_FractalFrameTime(benchmark::State& state) {
  bench::HeadlessGpu& g = bench::headless_gpu();
  OffscreenRenderer* old_renderer = baseline_renderer();
  if (!g.renderer || !old_renderer) {
    state.SkipWithError("no GPU");
    return;
  }
  const Config& config = kConfigs[static_cast<std::size_t>(state.range(0))];
  const PixelSize size{static_cast<std::uint32_t>(state.range(1)), static_cast<std::uint32_t>(state.range(2))};
  state.SetLabel(config.name);
  g.renderer->set_render_size(size);
  old_renderer->set_render_size(size);
  TripParams trip;
  trip.visual = config.visual;
  trip.trip_scene = config.scene;
  trip.trip_time = config.trip_time;
  const Uniforms uniforms = pack_uniforms(size, kRendererAge, kAudio, trip);
  FrameCost new_cost;
  FrameCost old_cost;
  bool new_first = true;
  for (auto _ : state) {
    if (new_first) add_frame(new_cost, *g.renderer, *g.context, uniforms, config.visual, state);
    add_frame(old_cost, *old_renderer, *g.context, uniforms, config.visual, state);
    if (!new_first) add_frame(new_cost, *g.renderer, *g.context, uniforms, config.visual, state);
    new_first = !new_first;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["new_cpu_ms"] = 1000.0 * new_cost.cpu_seconds / iterations;
  state.counters["old_cpu_ms"] = 1000.0 * old_cost.cpu_seconds / iterations;
  state.counters["ratio_new_over_old"] = new_cost.cpu_seconds / old_cost.cpu_seconds;
  state.counters["ratio_wall_new_over_old"] = new_cost.wall_seconds / old_cost.wall_seconds;
}
BENCHMARK(BM_FractalFrameTime)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(kConfigs.size()) - 1, 1), {1920}, {1080}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->UseRealTime();

void BM_SceneChange(benchmark::State& state) {
  bench::HeadlessGpu& g = bench::headless_gpu();
  if (!g.renderer) {
    state.SkipWithError("no GPU");
    return;
  }
  // Three's scenes: the longest orbits (950 iterations) when the centre does not escape.
  TripParams trip;
  trip.visual = 3;
  double change_seconds = 0.0;
  double same_seconds = 0.0;
  std::uint32_t scene = 0;
  for (auto _ : state) {
    trip.trip_scene = static_cast<float>(scene++ % 8);
    const Uniforms uniforms = pack_uniforms(g.renderer->render_size(), kRendererAge, kAudio, trip);
    auto start = Clock::now();
    g.renderer->write_uniforms(uniforms);
    change_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    g.renderer->write_uniforms(uniforms);
    same_seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  g.context->poll(true);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["scene_change_us"] = 1e6 * change_seconds / iterations;
  state.counters["uniform_write_us"] = 1e6 * same_seconds / iterations;
  state.counters["ratio_scene_change_over_uniform_write"] = change_seconds / same_seconds;
}
BENCHMARK(BM_SceneChange)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
