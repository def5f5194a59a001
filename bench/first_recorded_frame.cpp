// From R to the first frame a recording gets back from the GPU, in frame times of the same run: the
// program's offscreen renderer with its own fractal at FullHD, drawn the way the frame loop draws
// on a software GPU (each frame done before the next, as presenting makes it). Measured after the
// renderer was made and after a change of resolution (each makes the capture's buffers), for the
// recording format. The ratio is (R to first frame) / (frame time); the goal is at most 2.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "core/captured_frame.hpp"
#include "renderer/gpu_context.hpp"
#include "renderer/offscreen_renderer.hpp"
#include "renderer/uniforms.hpp"

namespace {

using namespace morvelle;
using Seconds = std::chrono::duration<double>;

constexpr PixelSize kFullHd{1920, 1080};
constexpr PixelSize kOther{1080, 1920};
constexpr std::uint32_t kVisual = 1;
constexpr int kBaselineFrames = 4;
// A frame that never comes back within this many frames counts as this many.
constexpr int kGiveUpFrames = 30;

struct Measured {
  double frame_seconds = 0.0;    // mean of the frames before R
  double to_first_seconds = 0.0; // R to the first frame back
  int frames_until_first = 0;    // frames drawn from R until it was back
  bool ok = false;
};

// One frame as the loop draws it: drawn, submitted, then waited for like a presented frame.
std::optional<CapturedFrame> draw(const GpuContext& gpu, OffscreenRenderer& renderer, int n, bool capture) {
  TripParams trip;
  trip.trip_time = 60.0f + static_cast<float>(n) / 60.0f;
  const Uniforms uniforms = pack_uniforms(renderer.render_size(), Nanos(0), AudioFeatures{}, trip);
  auto result =
      renderer.render(uniforms, kVisual, capture ? std::optional<FrameFormat>(kRecordingFormat) : std::nullopt);
  gpu.poll(true);
  if (!result || !*result) return std::nullopt;
  return std::move(**result);
}

Measured measure(const GpuContext& gpu, OffscreenRenderer& renderer) {
  Measured m;
  draw(gpu, renderer, 0, false); // the first frame of a size settles the target
  const auto before = std::chrono::steady_clock::now();
  for (int i = 1; i <= kBaselineFrames; ++i)
    draw(gpu, renderer, i, false);
  m.frame_seconds = Seconds(std::chrono::steady_clock::now() - before).count() / kBaselineFrames;

  const auto pressed = std::chrono::steady_clock::now();
  for (int i = 1; i <= kGiveUpFrames; ++i) {
    if (draw(gpu, renderer, kBaselineFrames + i, true)) {
      m.frames_until_first = i;
      m.to_first_seconds = Seconds(std::chrono::steady_clock::now() - pressed).count();
      m.ok = true;
      break;
    }
  }
  // The read-backs still in flight are left for the next measurement's first frames.
  while (renderer.captures_in_flight() > 0)
    (void)renderer.wait_for_capture();
  return m;
}

void print(const char* name, const Measured& m) {
  if (!m.ok) {
    std::printf("%-24s %10s %10s %10s %10s\n", name, "-", "-", "none", "-");
    return;
  }
  std::printf("%-24s %10.3f %10.3f %10d %10.3f\n", name, m.frame_seconds, m.to_first_seconds, m.frames_until_first,
              m.to_first_seconds / m.frame_seconds);
}

} // namespace

int main() {
  auto gpu = GpuContext::open_headless();
  if (!gpu) {
    std::fprintf(stderr, "no GPU: %s\n", gpu.error().to_string().c_str());
    return 1;
  }
  auto renderer = OffscreenRenderer::create(*gpu);
  if (!renderer) {
    std::fprintf(stderr, "no renderer: %s\n", renderer.error().to_string().c_str());
    return 1;
  }
  renderer->set_render_size(kFullHd);
  const Measured at_start = measure(*gpu, *renderer);
  renderer->set_render_size(kOther);
  renderer->set_render_size(kFullHd);
  const Measured after_change = measure(*gpu, *renderer);

  std::printf("%-24s %10s %10s %10s %10s\n", "R_to_first_frame", "frame_s", "first_s", "frames", "ratio");
  print("after_start", at_start);
  print("after_resolution_change", after_change);
  return at_start.ok && after_change.ok ? 0 : 1;
}
