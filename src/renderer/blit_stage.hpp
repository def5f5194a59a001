#pragma once

#include "core/catalogue.hpp"
#include "renderer/gpu_handle.hpp"
#include "renderer/letterbox.hpp"

namespace morvelle {

// Copies the offscreen image letterboxed into the window's surface image. Borrows device and
// queue. Event-loop thread only.
class BlitStage {
public:
  // `surface_format` is fixed for the stage's life; `offscreen_view` is the current target.
  static BlitStage create(WGPUDevice device, WGPUQueue queue, WGPUTextureFormat surface_format,
                          const BlitUniforms& initial_rect, WGPUTextureView offscreen_view);

  // Rebuilds the bind group over a replaced offscreen target.
  void bind_offscreen(WGPUTextureView offscreen_view);
  // Writes the letterbox rectangle into the blit uniform buffer.
  void write_rect(const BlitUniforms& rect) const;
  // The blit pass on `surface_view`, cleared to opaque black.
  void encode(WGPUCommandEncoder encoder, WGPUTextureView surface_view) const;

private:
  WGPUDevice device_ = nullptr;
  WGPUQueue queue_ = nullptr;
  SamplerHandle sampler_;
  BindGroupLayoutHandle layout_;
  BufferHandle uniform_buffer_;
  BindGroupHandle bind_group_;
  RenderPipelineHandle pipeline_;
};

} // namespace morvelle
