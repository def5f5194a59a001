#pragma once

#include <cstdint>
#include <vector>

#include "core/captured_frame.hpp"

namespace morvelle {

// The frame as RGBA bytes (4 per pixel, opaque), in the sRGB encoding the visual was drawn in:
// RGBA frames as they are, I420 frames (BT.709, limited range, as the GPU converts them) turned
// back. Empty when the frame's bytes do not fit its size.
std::vector<std::uint8_t> frame_to_rgba(const CapturedFrame& frame);

} // namespace morvelle
