#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <webgpu/webgpu.h>

namespace morvelle {

// Owns one reference to a GPU object and releases it on destruction. Move-only: a copy would
// release the same reference twice.
template <typename T, void (*Release)(T)> class GpuHandle {
public:
  GpuHandle() noexcept = default;
  explicit GpuHandle(T raw) noexcept : raw_(raw) {}
  ~GpuHandle() { reset(); }

  GpuHandle(const GpuHandle&) = delete;
  GpuHandle& operator=(const GpuHandle&) = delete;
  GpuHandle(GpuHandle&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  GpuHandle& operator=(GpuHandle&& other) noexcept {
    if (this != &other) {
      // Take the new reference before dropping the old one, so the old object is released last.
      T old = std::exchange(raw_, std::exchange(other.raw_, nullptr));
      if (old != nullptr) Release(old);
    }
    return *this;
  }

  T get() const noexcept { return raw_; }
  explicit operator bool() const noexcept { return raw_ != nullptr; }
  void reset() noexcept {
    if (raw_ != nullptr) Release(std::exchange(raw_, nullptr));
  }

private:
  T raw_ = nullptr;
};

using InstanceHandle = GpuHandle<WGPUInstance, wgpuInstanceRelease>;
using AdapterHandle = GpuHandle<WGPUAdapter, wgpuAdapterRelease>;
using DeviceHandle = GpuHandle<WGPUDevice, wgpuDeviceRelease>;
using QueueHandle = GpuHandle<WGPUQueue, wgpuQueueRelease>;
using SurfaceHandle = GpuHandle<WGPUSurface, wgpuSurfaceRelease>;
using BufferHandle = GpuHandle<WGPUBuffer, wgpuBufferRelease>;
using TextureHandle = GpuHandle<WGPUTexture, wgpuTextureRelease>;
using TextureViewHandle = GpuHandle<WGPUTextureView, wgpuTextureViewRelease>;
using SamplerHandle = GpuHandle<WGPUSampler, wgpuSamplerRelease>;
using BindGroupLayoutHandle = GpuHandle<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease>;
using BindGroupHandle = GpuHandle<WGPUBindGroup, wgpuBindGroupRelease>;
using PipelineLayoutHandle = GpuHandle<WGPUPipelineLayout, wgpuPipelineLayoutRelease>;
using ShaderModuleHandle = GpuHandle<WGPUShaderModule, wgpuShaderModuleRelease>;
using RenderPipelineHandle = GpuHandle<WGPURenderPipeline, wgpuRenderPipelineRelease>;
using ComputePipelineHandle = GpuHandle<WGPUComputePipeline, wgpuComputePipelineRelease>;
using CommandEncoderHandle = GpuHandle<WGPUCommandEncoder, wgpuCommandEncoderRelease>;
using CommandBufferHandle = GpuHandle<WGPUCommandBuffer, wgpuCommandBufferRelease>;
using RenderPassEncoderHandle = GpuHandle<WGPURenderPassEncoder, wgpuRenderPassEncoderRelease>;
using ComputePassEncoderHandle = GpuHandle<WGPUComputePassEncoder, wgpuComputePassEncoderRelease>;

// A label or WGSL text as the GPU interface takes it.
inline WGPUStringView gpu_text(std::string_view text) { return WGPUStringView{text.data(), text.size()}; }
// A message from the GPU interface (not NUL-terminated) as a string.
inline std::string from_gpu_text(WGPUStringView text) {
  if (text.data == nullptr) return {};
  if (text.length == WGPU_STRLEN) return std::string(text.data);
  return std::string(text.data, text.length);
}

} // namespace morvelle
