/*
 * Turns a captured frame back into plain RGBA bytes. RGBA frames are copied byte for byte. I420
 * frames are converted pixel by pixel from limited-range BT.709 YCbCr, with each chroma sample
 * shared by a 2x2 block of pixels. A frame whose byte count doesn't match its format and size
 * gives an empty result.
 */
#include "renderer/frame_to_rgba.hpp"

#include <algorithm>
#include <cmath>

namespace morvelle {

namespace {

constexpr std::size_t kRgba = 4;
constexpr float kRed = 0.2126f; // BT.709
constexpr float kBlue = 0.0722f;
// Chosen so the three weights sum to one: 1 - 0.2126 - 0.0722 = 0.7152.
constexpr float kGreen = 1.0f - kRed - kBlue;
constexpr float kLumaBlack = 16.0f;
constexpr float kLumaRange = 219.0f;
constexpr float kChromaZero = 128.0f;
constexpr float kChromaRange = 224.0f;
constexpr float kFull = 255.0f;
constexpr std::uint8_t kOpaque = 255;

// Rounds and then clamps, so overshoot from the conversion stays in range: 1.02 scales to 260 and
// becomes 255, and -0.01 becomes 0.
std::uint8_t level(float value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value * kFull), 0L, 255L)); }

} // namespace

std::vector<std::uint8_t> frame_to_rgba(const CapturedFrame& frame) {
  const PixelSize size{frame.width, frame.height};
  if (frame.pixels.size() != frame_bytes(frame.format, size)) return {};
  const std::size_t pixels = std::size_t{frame.width} * frame.height;
  std::vector<std::uint8_t> rgba(pixels * kRgba);
  if (frame.format == FrameFormat::Rgba8Srgb) {
    std::transform(frame.pixels.begin(), frame.pixels.end(), rgba.begin(),
                   [](std::byte b) { return static_cast<std::uint8_t>(b); });
    return rgba;
  }
  const I420Planes planes = i420_planes(size);
  const auto at = [&](std::size_t offset) { return static_cast<float>(std::to_integer<int>(frame.pixels[offset])); };
  // Integer halving: each chroma row covers two luma rows, and each chroma sample covers two luma
  // columns.
  const std::size_t chroma_width = frame.width / 2;
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      const std::size_t chroma = std::size_t{y / 2} * chroma_width + x / 2;
      // Maps the limited luma range to 0 through 1: a byte of 16 gives 0.0, and 235 gives (235 -
      // 16) / 219 = 1.0.
      const float luma = (at(std::size_t{y} * frame.width + x) - kLumaBlack) / kLumaRange;
      const float cb = (at(planes.u_offset + chroma) - kChromaZero) / kChromaRange;
      const float cr = (at(planes.v_offset + chroma) - kChromaZero) / kChromaRange;
      // With cr at its zero byte of 128, red equals luma, and likewise for blue below.
      const float r = luma + 2.0f * (1.0f - kRed) * cr;
      const float b = luma + 2.0f * (1.0f - kBlue) * cb;
      // Green comes from solving luma = kRed*r + kGreen*g + kBlue*b for g.
      const float g = (luma - kRed * r - kBlue * b) / kGreen;
      std::uint8_t* out = &rgba[(std::size_t{y} * frame.width + x) * kRgba];
      out[0] = level(r);
      out[1] = level(g);
      out[2] = level(b);
      out[3] = kOpaque;
    }
  }
  return rgba;
}

} // namespace morvelle
