#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace morvelle {

// The visuals by number: 1..3 are drawn by the fractal shader, 4 and up by the matrix shader.
enum class VisualKind : std::uint32_t {
  FractalOne = 1,
  FractalTwo = 2,
  FractalThree = 3,
  MatrixOne = 4,
};

inline constexpr std::uint32_t visual_number(VisualKind v) { return static_cast<std::uint32_t>(v); }

// Label shown in the control bar and the status line for a visual number.
std::string_view visual_display_label(std::uint32_t visual);

// Internal render resolutions, stepped in the order FullHD, 4K, TikTok 9:16.
enum class RenderResolution : std::uint8_t {
  FullHd = 0,
  Uhd4k = 1,
  TikTok = 2,
};

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

std::string_view resolution_label(RenderResolution r);
PixelSize resolution_size(RenderResolution r);
RenderResolution next_resolution(RenderResolution r);

} // namespace morvelle
