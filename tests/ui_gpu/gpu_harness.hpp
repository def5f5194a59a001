#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <webgpu/webgpu.h>

namespace morvelle::test {

using Rgba8 = std::array<std::uint8_t, 4>;

// An RGBA8 image read back from the GPU, top row first.
struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  Rgba8 at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};

// A headless WebGPU device on this machine's adapter (lavapipe), recording every validation error.
class GpuHarness {
public:
  GpuHarness();
  ~GpuHarness();
  GpuHarness(const GpuHarness&) = delete;
  GpuHarness& operator=(const GpuHarness&) = delete;

  bool ok() const { return device_ != nullptr; }
  WGPUDevice device() const { return device_; }
  WGPUQueue queue() const { return queue_; }
  const std::vector<std::string>& errors() const { return errors_; }

  // Renders one pass into a fresh width × height texture of `format` cleared to `clear` (bytes as
  // they are to be stored, so sRGB-encoded for an sRGB format); `before_pass` may record into the
  // encoder, `in_pass` draws. Returns the texture's bytes as RGBA.
  Image render(WGPUTextureFormat format, std::uint32_t width, std::uint32_t height, Rgba8 clear,
               const std::function<void(WGPUCommandEncoder)>& before_pass,
               const std::function<void(WGPURenderPassEncoder)>& in_pass);

private:
  WGPUInstance instance_ = nullptr;
  WGPUAdapter adapter_ = nullptr;
  WGPUDevice device_ = nullptr;
  WGPUQueue queue_ = nullptr;
  std::vector<std::string> errors_;
};

// The sRGB transfer functions on values 0..1.
double srgb_to_linear(double c);
double linear_to_srgb(double c);

} // namespace morvelle::test
