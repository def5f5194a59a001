#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <webgpu/webgpu.h>

#include "frame_uniforms.hpp"
#include "renderer/gpu_handle.hpp"

namespace morvelle::test {

using morvelle::GpuHandle;

// An RGBA8 image, top row first; in a texture it is read as sRGB-encoded colour.
struct Rgba8Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// A headless device on the machine's Vulkan adapter that draws a shader's full-screen triangle
// into a small offscreen target and reads it back. The pipeline layout is a superset of the
// program's: group 0 the uniform block, group 1 the logo texture and sampler, group 2 the fractal's
// reference orbit (a uniform buffer), group 3 a read-only storage array of vec4<f32> that test
// entry points ("probes") read their inputs from.
class GpuHarness {
public:
  // Width of a probe target: probe input i is evaluated at pixel (i % kProbeWidth, i / kProbeWidth).
  static constexpr std::uint32_t kProbeWidth = 64;
  // Declarations a probe entry point appended to a shader text can use:
  // `probe_input(in.position)` returns the vec4 input of the probe's pixel.
  static const std::string_view kProbePrelude;

  static std::unique_ptr<GpuHarness> create();
  ~GpuHarness();

  // The texture bound as `logo_texture`; a 1x1 white texel until set.
  void set_logo(const Rgba8Image& image);
  // The uniform buffer bound as the fractal's `reference`; all zeros (no orbit) until set.
  void set_reference_orbit(std::span<const std::byte> bytes);

  // A part of the target: only its pixels are drawn, the rest stays black.
  struct Region {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };

  // Draws `entry_point` of `wgsl` into a width x height rgba8unorm-srgb target; returns the
  // stored (sRGB-encoded) bytes, RGBA, top row first.
  std::vector<std::uint8_t> render_srgb8(const std::string& wgsl, const std::string& entry_point,
                                         const FrameUniforms& uniforms, std::uint32_t width, std::uint32_t height,
                                         std::optional<Region> region = std::nullopt);

  // Draws `entry_point` into a width x height rgba32float target; width must be a multiple of 16.
  std::vector<std::array<float, 4>> render_float(const std::string& wgsl, const std::string& entry_point,
                                                 const FrameUniforms& uniforms, std::uint32_t width,
                                                 std::uint32_t height);

  // Evaluates a probe entry point once per input, in input order.
  std::vector<std::array<float, 4>> probe(const std::string& wgsl, const std::string& entry_point,
                                          const FrameUniforms& uniforms, std::span<const std::array<float, 4>> inputs);

  // The first compilation or validation error seen so far, empty when none.
  const std::string& first_error() const { return first_error_; }

private:
  GpuHarness() = default;
  bool init();
  WGPURenderPipeline pipeline_for(const std::string& wgsl, const std::string& entry_point, WGPUTextureFormat format);
  std::vector<std::uint8_t> render(const std::string& wgsl, const std::string& entry_point,
                                   const FrameUniforms& uniforms, std::uint32_t width, std::uint32_t height,
                                   WGPUTextureFormat format, std::uint32_t bytes_per_pixel,
                                   std::optional<Region> region = std::nullopt);
  void set_probe_inputs(std::span<const std::array<float, 4>> inputs);
  void rebuild_bind_groups();
  void note_error(std::string message);

  GpuHandle<WGPUInstance, wgpuInstanceRelease> instance_;
  GpuHandle<WGPUAdapter, wgpuAdapterRelease> adapter_;
  GpuHandle<WGPUDevice, wgpuDeviceRelease> device_;
  GpuHandle<WGPUQueue, wgpuQueueRelease> queue_;
  GpuHandle<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease> uniform_layout_;
  GpuHandle<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease> logo_layout_;
  GpuHandle<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease> orbit_layout_;
  GpuHandle<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease> probe_layout_;
  GpuHandle<WGPUPipelineLayout, wgpuPipelineLayoutRelease> pipeline_layout_;
  GpuHandle<WGPUBuffer, wgpuBufferRelease> uniform_buffer_;
  GpuHandle<WGPUBuffer, wgpuBufferRelease> orbit_buffer_;
  GpuHandle<WGPUBuffer, wgpuBufferRelease> probe_buffer_;
  GpuHandle<WGPUTexture, wgpuTextureRelease> logo_texture_;
  GpuHandle<WGPUTextureView, wgpuTextureViewRelease> logo_view_;
  GpuHandle<WGPUSampler, wgpuSamplerRelease> logo_sampler_;
  GpuHandle<WGPUBindGroup, wgpuBindGroupRelease> uniform_group_;
  GpuHandle<WGPUBindGroup, wgpuBindGroupRelease> logo_group_;
  GpuHandle<WGPUBindGroup, wgpuBindGroupRelease> orbit_group_;
  GpuHandle<WGPUBindGroup, wgpuBindGroupRelease> probe_group_;
  std::map<std::string, GpuHandle<WGPURenderPipeline, wgpuRenderPipelineRelease>> pipelines_;
  std::string first_error_;
};

} // namespace morvelle::test
