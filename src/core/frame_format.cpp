/*
 * Computes the byte layout and size of a captured frame and checks that a size suits its format.
 * frame_bytes rests on i420_planes for I420; any other format is counted as RGBA at four bytes a
 * pixel.
 */
#include "core/frame_format.hpp"

#include <string>

namespace morvelle {

namespace {
constexpr std::size_t kRgbaBytesPerPixel = 4;
}

I420Planes i420_planes(PixelSize size) {
  I420Planes planes;
  planes.y_bytes = std::size_t{size.width} * size.height;
  // Halving truncates, so an odd side loses its last chroma row or column; 1920x1080 gives a Y
  // plane of 2,073,600 bytes, 518,400 for each chroma plane and 3,110,400 in total.
  planes.chroma_bytes = std::size_t{size.width / 2} * (size.height / 2);
  planes.u_offset = planes.y_bytes;
  planes.v_offset = planes.u_offset + planes.chroma_bytes;
  planes.total = planes.v_offset + planes.chroma_bytes;
  return planes;
}

const char* frame_format_name(FrameFormat format) { return format == FrameFormat::I420 ? "I420" : "RGBA"; }

std::size_t frame_bytes(FrameFormat format, PixelSize size) {
  if (format == FrameFormat::I420) return i420_planes(size).total;
  return std::size_t{size.width} * size.height * kRgbaBytesPerPixel;
}

Status check_frame_size(FrameFormat format, PixelSize size) {
  if (format != FrameFormat::I420) return {};
  if (size.width > 0 && size.height > 0 && size.width % kI420BlockWidth == 0 && size.height % kI420BlockHeight == 0)
    return {};
  return fail("beeldformaat " + std::to_string(size.width) + "x" + std::to_string(size.height) +
              " kan niet als YUV 4:2:0 worden opgenomen: de breedte moet een veelvoud van " +
              std::to_string(kI420BlockWidth) + " zijn en de hoogte een veelvoud van " +
              std::to_string(kI420BlockHeight));
}

} // namespace morvelle
