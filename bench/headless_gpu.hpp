#pragma once

// The headless device and offscreen renderer the GPU benchmarks share, made once per program.
#include <optional>

#include "renderer/gpu_context.hpp"
#include "renderer/offscreen_renderer.hpp"

namespace morvelle::bench {

struct HeadlessGpu {
  std::optional<GpuContext> context;
  std::optional<OffscreenRenderer> renderer;
};

// Empty members when the device or the renderer could not be made.
inline HeadlessGpu& headless_gpu() {
  static HeadlessGpu shared = [] {
    HeadlessGpu g;
    auto context = GpuContext::open_headless();
    if (!context) return g;
    g.context.emplace(std::move(*context));
    auto renderer = OffscreenRenderer::create(*g.context);
    if (renderer) g.renderer.emplace(std::move(*renderer));
    return g;
  }();
  return shared;
}

} // namespace morvelle::bench
