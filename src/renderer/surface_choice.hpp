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

// Whether a texture format encodes linear values to sRGB when it is written.
bool is_srgb_format(WGPUTextureFormat format);

// An 8-bit format that stores values as they are, where the surface lists one: the same on every
// driver (they differ in which kind they list first), and the picture's bytes reach the window
// unchanged. Else its sRGB twin, else the first listed. Presentation is Fifo, which paces the
// frame loop to the display's refresh on every back end; drivers list their unpaced modes first.
// Fifo is always supported; a list without it gets its first mode. None when a list is empty.
std::optional<SurfaceChoice> choose_surface(std::span<const WGPUTextureFormat> formats,
                                            std::span<const WGPUPresentMode> present_modes);

} // namespace morvelle
