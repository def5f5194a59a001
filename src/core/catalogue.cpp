/*
 * Maps visual numbers and render resolutions to their labels and pixel sizes, and steps
 * resolutions in a fixed cycle. Each switch falls back to the FullHD or Fractal One value for a
 * number outside the enum, so callers always get a usable label or size.
 */
#include "core/catalogue.hpp"

namespace morvelle {

std::string_view visual_display_label(std::uint32_t visual) {
  switch (visual) {
  case 2: return "2026 · Fractal № Two";
  case 3: return "2026 · Fractal № Three";
  // Visuals 4 and 5 share the Matrix label; 6 and above fall to the default.
  case 4:
  case 5: return "2026 · Matrix № One";
  default: return "2026 · Fractal № One";
  }
}

std::string_view resolution_label(RenderResolution r) {
  switch (r) {
  case RenderResolution::FullHd: return "FullHD";
  case RenderResolution::Uhd4k: return "4K";
  case RenderResolution::TikTok: return "TikTok 9:16";
  }
  return "FullHD";
}

PixelSize resolution_size(RenderResolution r) {
  switch (r) {
  case RenderResolution::FullHd: return {1920, 1080};
  case RenderResolution::Uhd4k: return {3840, 2160};
  case RenderResolution::TikTok: return {1080, 1920};
  }
  return {1920, 1080};
}

RenderResolution next_resolution(RenderResolution r) {
  switch (r) {
  case RenderResolution::FullHd: return RenderResolution::Uhd4k;
  case RenderResolution::Uhd4k: return RenderResolution::TikTok;
  case RenderResolution::TikTok: return RenderResolution::FullHd;
  }
  return RenderResolution::FullHd;
}

} // namespace morvelle
