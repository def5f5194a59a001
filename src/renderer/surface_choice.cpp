/*
 * Picks a texture format and present mode from the lists a surface reports, and tells
 * sRGB-encoding formats apart from the rest.
 */
#include "renderer/surface_choice.hpp"

#include <algorithm>
#include <array>

namespace morvelle {

namespace {

// Best first.
constexpr std::array kPreferredFormats{WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_RGBA8Unorm,
                                       WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_RGBA8UnormSrgb};

// Walks kPreferredFormats in rank order and returns the first one the list holds: {RGBA8UnormSrgb,
// BGRA8Unorm} yields BGRA8Unorm. Only called after an empty list is turned away, so front() has an
// element.
WGPUTextureFormat preferred_format(std::span<const WGPUTextureFormat> formats) {
  for (const WGPUTextureFormat wanted : kPreferredFormats)
    if (std::ranges::find(formats, wanted) != formats.end()) return wanted;
  return formats.front();
}

} // namespace

bool is_srgb_format(WGPUTextureFormat format) {
  switch (format) {
  case WGPUTextureFormat_RGBA8UnormSrgb:
  case WGPUTextureFormat_BGRA8UnormSrgb:
  case WGPUTextureFormat_BC1RGBAUnormSrgb:
  case WGPUTextureFormat_BC2RGBAUnormSrgb:
  case WGPUTextureFormat_BC3RGBAUnormSrgb:
  case WGPUTextureFormat_BC7RGBAUnormSrgb: return true;
  default: return false;
  }
}

std::optional<SurfaceChoice> choose_surface(std::span<const WGPUTextureFormat> formats,
                                            std::span<const WGPUPresentMode> present_modes) {
  // Turning empty lists away here also keeps both front() calls from reading an empty span.
  if (formats.empty() || present_modes.empty()) return std::nullopt;
  const bool has_fifo = std::ranges::find(present_modes, WGPUPresentMode_Fifo) != present_modes.end();
  return SurfaceChoice{preferred_format(formats), has_fifo ? WGPUPresentMode_Fifo : present_modes.front()};
}

} // namespace morvelle
