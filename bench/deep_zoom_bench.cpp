// Frame time of the fractal visuals with deep pixels iterated against the reference orbit ("new")
// against the shader that carried every sample point in plain floats ("old", bench/baseline/),
// at 1920x1080 on this machine's GPU: the "ratio_new_over_old" counters. New and old frames are
// drawn in turn so that the load of a shared machine hits both alike; each frame is timed until
// the GPU has finished it. Configurations: shallow (both draw with floats), the deepest zooms of
// One and Two, and Three at its peak (it never needs the reference orbit).
//
// The scene-change benchmark times the CPU work of a new scene (reference orbit computed and
// uploaded) against a frame's ordinary 64-byte uniform write, in the same run.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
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

double frame_seconds(OffscreenRenderer& renderer, const GpuContext& context, const Uniforms& uniforms,
                     std::uint32_t visual, benchmark::State& state) {
  const auto start = Clock::now();
  if (!renderer.render(uniforms, visual, false)) state.SkipWithError("render failed");
  context.poll(true);
  return std::chrono::duration<double>(Clock::now() - start).count();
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
  double new_seconds = 0.0;
  double old_seconds = 0.0;
  for (auto _ : state) {
    new_seconds += frame_seconds(*g.renderer, *g.context, uniforms, config.visual, state);
    old_seconds += frame_seconds(*old_renderer, *g.context, uniforms, config.visual, state);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["new_ms"] = 1000.0 * new_seconds / iterations;
  state.counters["old_ms"] = 1000.0 * old_seconds / iterations;
  state.counters["ratio_new_over_old"] = new_seconds / old_seconds;
}
BENCHMARK(BM_FractalFrameTime)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(kConfigs.size()) - 1, 1), {1920}, {1080}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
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
