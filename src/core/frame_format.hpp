#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error.hpp"
#include "core/catalogue.hpp"

namespace morvelle {

// How the bytes of a captured frame are laid out. Rows run top to bottom, pixels left to right,
// with no gap between rows.
enum class FrameFormat {
  // 4 bytes per pixel, R, G, B, A, the offscreen target's texels as stored (sRGB-encoded).
  Rgba8Srgb,
  // YUV 4:2:0, BT.709 matrix at limited range, computed from the stored (sRGB-encoded) values:
  // the Y plane (width x height bytes), then U (Cb) and V (Cr) at half width and half height,
  // each chroma sample the average of its 2 x 2 block. 1.5 bytes per pixel.
  I420,
};

// What recordings read back and pipe into the encoder.
inline constexpr FrameFormat kRecordingFormat = FrameFormat::I420;

// The GPU converts blocks of this many pixels; an I420 frame's sides must be multiples of them.
inline constexpr std::uint32_t kI420BlockWidth = 8;
inline constexpr std::uint32_t kI420BlockHeight = 2;

// Byte offsets and lengths of the three planes of an I420 frame.
struct I420Planes {
  std::size_t y_bytes = 0;
  std::size_t chroma_bytes = 0; // of U and of V each
  std::size_t u_offset = 0;
  std::size_t v_offset = 0;
  std::size_t total = 0;
};
I420Planes i420_planes(PixelSize size);

// "RGBA" or "I420", for messages.
const char* frame_format_name(FrameFormat format);

// The byte count of one frame of `size` in `format`.
std::size_t frame_bytes(FrameFormat format, PixelSize size);

// Whether frames of `size` can be held in `format`; an I420 frame needs sides that are whole
// multiples of the conversion block, otherwise the chroma planes would be cut short.
Status check_frame_size(FrameFormat format, PixelSize size);

} // namespace morvelle
