#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/clock.hpp"

namespace morvelle {

// One frame read back from the GPU: RGBA8 (sRGB-encoded), top row first, rows tightly packed.
struct CapturedFrame {
  std::vector<std::byte> pixels; // width x height x 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Instant rendered_at{}; // when the frame was submitted for rendering
};

} // namespace morvelle
