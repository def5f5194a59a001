// Cost of reading frames back for recording, as ratios against a baseline of the same run
// (the "ratio" counters):
//   - a 1920x1080 frame of the visual with capture on versus off (capture adds the copy and the
//     unpadding, no waiting);
//   - the one CPU copy of a read-back (unpadding row by row) versus a single memcpy of the bytes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "headless_gpu.hpp"
#include "renderer/frame_readback.hpp"

namespace {

using namespace morvelle;

constexpr PixelSize kFullHd{1920, 1080};
constexpr PixelSize kPortrait{1080, 1920}; // a padded row pitch
constexpr std::uint32_t kVisual = 1;

using Gpu = bench::HeadlessGpu;
Gpu& gpu() { return bench::headless_gpu(); }

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Frames with capture off and on, alternating so that the load of a shared machine hits both
// alike. Each frame is timed until the GPU has finished it and, with capture, until its pixels are
// in the frame's own buffer.
void BM_FrameCaptureOnVersusOff(benchmark::State& state) {
  Gpu& g = gpu();
  if (!g.renderer) {
    state.SkipWithError("no GPU");
    return;
  }
  g.renderer->set_render_size(kFullHd);
  TripParams trip;
  trip.trip_time = 12.0f;
  const Uniforms uniforms = pack_uniforms(kFullHd, Nanos(10'000'000'000), AudioFeatures{}, trip);
  double off = 0.0, on = 0.0;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!g.renderer->render(uniforms, kVisual, false)) state.SkipWithError("render failed");
    g.context->poll(true);
    off += seconds_since(start);

    start = Clock::now();
    auto result = g.renderer->render(uniforms, kVisual, true);
    if (!result) state.SkipWithError("render failed");
    if (result && !*result) benchmark::DoNotOptimize(g.renderer->wait_for_capture());
    on += seconds_since(start);
  }
  state.counters["off_ms"] = 1000.0 * off / static_cast<double>(state.iterations());
  state.counters["on_ms"] = 1000.0 * on / static_cast<double>(state.iterations());
  state.counters["ratio"] = on / off;
}
BENCHMARK(BM_FrameCaptureOnVersusOff)->Unit(benchmark::kMillisecond)->MinTime(6.0)->UseRealTime();

std::vector<std::byte> mapped_frame(PixelSize size) {
  return std::vector<std::byte>(std::size_t{row_pitch(size.width).padded} * size.height, std::byte{0x5A});
}

// The one CPU copy of a read-back against a single memcpy of the same number of bytes into a fresh
// buffer, alternating.
void BM_UnpadVersusMemcpy(benchmark::State& state) {
  const auto mapped = mapped_frame(kPortrait);
  const RowPitch pitch = row_pitch(kPortrait.width);
  const std::size_t bytes = std::size_t{kPortrait.width} * kPortrait.height * kBytesPerPixel;
  double unpad = 0.0, plain = 0.0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::vector<std::byte> pixels = unpad_rows(mapped, pitch, kPortrait.height);
    benchmark::DoNotOptimize(pixels);
    unpad += seconds_since(start);

    start = Clock::now();
    std::vector<std::byte> copy(bytes);
    std::memcpy(copy.data(), mapped.data(), bytes);
    benchmark::DoNotOptimize(copy);
    plain += seconds_since(start);
  }
  state.counters["ratio"] = unpad / plain;
}
BENCHMARK(BM_UnpadVersusMemcpy)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
