#pragma once

#include <optional>
#include <span>

#include <webgpu/webgpu.h>

namespace morvelle {

// How the window's surface is configured.
struct SurfaceChoice {
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  WGPUPresentMode present_mode = WGPUPresentMode_Undefined;
};

// The surface's preferred format (the first it lists) with Fifo presentation, which paces the
// frame loop to the display's refresh on every back end; drivers list their unpaced modes first.
// Fifo is always supported; a list without it gets its first mode. None when a list is empty.
std::optional<SurfaceChoice> choose_surface(std::span<const WGPUTextureFormat> formats,
                                            std::span<const WGPUPresentMode> present_modes);

} // namespace morvelle
