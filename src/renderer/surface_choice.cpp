#include "renderer/surface_choice.hpp"

#include <algorithm>

namespace morvelle {

std::optional<SurfaceChoice> choose_surface(std::span<const WGPUTextureFormat> formats,
                                            std::span<const WGPUPresentMode> present_modes) {
  if (formats.empty() || present_modes.empty()) return std::nullopt;
  const bool has_fifo = std::ranges::find(present_modes, WGPUPresentMode_Fifo) != present_modes.end();
  return SurfaceChoice{formats.front(), has_fifo ? WGPUPresentMode_Fifo : present_modes.front()};
}

} // namespace morvelle
