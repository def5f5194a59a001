/*
 * A second move-only owner of WebGPU references for the GUI code, shaped like GpuHandle but with
 * fewer aliases and a move assignment that releases the old object before taking the new one.
 */
#pragma once

#include <utility>

#include <webgpu/webgpu.h>

namespace morvelle::gui_gpu {

// Move-only owner of one WebGPU handle; releases it when it goes.
template <typename T, void (*Release)(T)> class Handle {
public:
  Handle() = default;
  // Adopts `raw` without adding a reference; explicit so a raw pointer is never silently wrapped
  // and later released.
  explicit Handle(T raw) noexcept : raw_(raw) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      // The self-move check matters here: without it reset would release the very object that is
      // then taken back.
      reset();
      raw_ = std::exchange(other.raw_, nullptr);
    }
    return *this;
  }

  T get() const noexcept { return raw_; }
  explicit operator bool() const noexcept { return raw_ != nullptr; }
  void reset() noexcept {
    if (raw_) Release(std::exchange(raw_, nullptr));
  }

private:
  T raw_ = nullptr;
};

using Device = Handle<WGPUDevice, wgpuDeviceRelease>;
using Queue = Handle<WGPUQueue, wgpuQueueRelease>;
using Buffer = Handle<WGPUBuffer, wgpuBufferRelease>;
using Texture = Handle<WGPUTexture, wgpuTextureRelease>;
using TextureView = Handle<WGPUTextureView, wgpuTextureViewRelease>;
using Sampler = Handle<WGPUSampler, wgpuSamplerRelease>;
using BindGroup = Handle<WGPUBindGroup, wgpuBindGroupRelease>;
using BindGroupLayout = Handle<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease>;
using PipelineLayout = Handle<WGPUPipelineLayout, wgpuPipelineLayoutRelease>;
using RenderPipeline = Handle<WGPURenderPipeline, wgpuRenderPipelineRelease>;
using ShaderModule = Handle<WGPUShaderModule, wgpuShaderModuleRelease>;

} // namespace morvelle::gui_gpu
