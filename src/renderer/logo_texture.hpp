#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "renderer/gpu_handle.hpp"

namespace morvelle {

// An image as 8-bit RGBA, rows from the top.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> pixels; // width x height x 4
};

// Decodes PNG (or any format the decoder recognises by content); sources without alpha get 255.
Result<RgbaImage> decode_rgba(std::span<const unsigned char> encoded);

// Group 1 of the fractal pipeline: the logo texture and its sampler.
struct LogoBinding {
  BindGroupLayoutHandle layout;
  BindGroupHandle bind_group;
};

// Decodes the embedded logo and uploads it; fails with "kan logo.png niet laden".
Result<LogoBinding> create_logo_binding(WGPUDevice device, WGPUQueue queue);
// The same from any encoded image (tests use their own).
Result<LogoBinding> create_logo_binding(WGPUDevice device, WGPUQueue queue, std::span<const unsigned char> encoded);

} // namespace morvelle
