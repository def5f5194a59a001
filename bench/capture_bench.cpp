// Cost of reading frames back for recording, as ratios against a baseline of the same run
// (the "ratio" counters):
//   - a 1920x1080 frame of each kind of visual with capture on versus off; capture in the
//     recording format (the GPU's conversion to I420, a copy of 1.5 bytes per pixel, one plain CPU
//     copy) and, for comparison, as RGBA (a copy of 4 bytes per pixel, unpadded row by row). The
//     "bytes" counter is what one captured frame carries from the GPU to the encoder;
//   - the one CPU copy of an RGBA read-back (unpadding row by row) versus a single memcpy of the
//     bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "headless_gpu.hpp"
#include "renderer/frame_readback.hpp"

namespace {

using namespace morvelle;

constexpr PixelSize kFullHd{1920, 1080};
constexpr PixelSize kPortrait{1080, 1920}; // a padded row pitch
constexpr std::uint32_t kFractalVisual = 1;
constexpr std::uint32_t kMatrixVisual = 4;

using Gpu = bench::HeadlessGpu;
Gpu& gpu() { return bench::headless_gpu(); }

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Frames with capture off and on, alternating so that the load of a shared machine hits both
// alike; medians, so that a burst of load in one frame does not decide. Each frame is timed until
// the GPU has finished it and, with capture, until its pixels are in the frame's own buffer.
// Arguments: the visual, and 1 for the recording format or 0 for RGBA.
void BM_FrameCaptureOnVersusOff(benchmark::State& state) {
  Gpu& g = gpu();
  if (!g.renderer) {
    state.SkipWithError("no GPU");
    return;
  }
  const auto visual = static_cast<std::uint32_t>(state.range(0));
  const FrameFormat format = state.range(1) == 1 ? kRecordingFormat : FrameFormat::Rgba8Srgb;
  g.renderer->set_render_size(kFullHd);
  TripParams trip;
  trip.trip_time = 12.0f;
  trip.visual = visual;
  const Uniforms uniforms = pack_uniforms(kFullHd, Nanos(10'000'000'000), AudioFeatures{}, trip);
  std::vector<double> off, on, extra;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!g.renderer->render(uniforms, visual, std::nullopt)) state.SkipWithError("render failed");
    g.context->poll(true);
    off.push_back(seconds_since(start));

    start = Clock::now();
    auto result = g.renderer->render(uniforms, visual, format);
    if (!result) {
      state.SkipWithError("render failed");
      break;
    }
    Result<CapturedFrame> frame = *result ? Result<CapturedFrame>(std::move(**result)) : g.renderer->wait_for_capture();
    on.push_back(seconds_since(start));
    extra.push_back(on.back() - off.back());
    if (!frame) {
      state.SkipWithError("read-back failed");
      break;
    }
    bytes = frame->pixels.size();
  }
  if (on.empty()) return;
  state.SetLabel(std::string(visual <= kLastFractalVisual ? "fractal" : "matrix") + ", " + frame_format_name(format));
  state.counters["off_ms"] = 1000.0 * median(off);
  state.counters["on_ms"] = 1000.0 * median(on);
  state.counters["extra_ms"] = 1000.0 * median(extra);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["bytes_per_pixel"] = static_cast<double>(bytes) / (double{kFullHd.width} * kFullHd.height);
  state.counters["ratio"] = median(on) / median(off);
}
// A FullHD fractal frame takes seconds on a software GPU: a few rounds only.
BENCHMARK(BM_FrameCaptureOnVersusOff)
    ->ArgsProduct({{kFractalVisual}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_FrameCaptureOnVersusOff)
    ->ArgsProduct({{kMatrixVisual}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(10.0)
    ->UseRealTime();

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
