#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/clock.hpp"
#include "core/frame_format.hpp"

namespace morvelle {

// One frame read back from the GPU, laid out as `format` says.
struct CapturedFrame {
  std::vector<std::byte> pixels; // frame_bytes(format, {width, height}) bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  FrameFormat format = FrameFormat::Rgba8Srgb;
  Instant rendered_at{}; // when the frame was submitted for rendering
};

} // namespace morvelle
