#pragma once

#include <cstdint>
#include <vector>

#include <imgui.h>

#include "renderer/gpu_handle.hpp"
#include "renderer/gui_painter.hpp"
#include "renderer/surface_choice.hpp"

namespace morvelle {

// Draws Dear ImGui's paint jobs with WebGPU into a render pass on a target of one colour format.
// Owns the font atlas texture and per-frame buffers that grow as needed and are reused.
// Event-loop thread only; the ImGui context must be current in every call.
class ImGuiPainter final : public GuiPainter {
public:
  ImGuiPainter(WGPUDevice device, WGPUQueue queue, WGPUTextureFormat target_format);

  void update_textures(const GuiFrame& frame) override;
  void upload(WGPUCommandEncoder encoder, const GuiFrame& frame, PixelSize window_size,
              float pixels_per_point) override;
  void draw(WGPURenderPassEncoder pass, const GuiFrame& frame, PixelSize window_size, float pixels_per_point) override;

  // Capacities of the GPU buffers in bytes, for checking that they are reused.
  std::uint64_t vertex_capacity() const { return vertex_capacity_; }
  std::uint64_t index_capacity() const { return index_capacity_; }
  WGPUBuffer vertex_buffer() const { return vertex_buffer_.get(); }

private:
  void upload_font_atlas();
  void set_render_state(WGPURenderPassEncoder pass) const;

  DeviceHandle device_;
  QueueHandle queue_;
  bool srgb_target_ = false;

  BindGroupLayoutHandle common_layout_;
  BindGroupLayoutHandle texture_layout_;
  RenderPipelineHandle pipeline_;
  BufferHandle uniform_buffer_;
  SamplerHandle sampler_;
  BindGroupHandle common_bind_group_;

  TextureHandle font_texture_;
  TextureViewHandle font_view_;
  BindGroupHandle font_bind_group_;

  BufferHandle vertex_buffer_;
  BufferHandle index_buffer_;
  std::uint64_t vertex_capacity_ = 0;
  std::uint64_t index_capacity_ = 0;
  std::uint64_t vertex_bytes_ = 0; // of the current frame
  std::uint64_t index_bytes_ = 0;
  std::vector<ImDrawVert> vertices_; // staging, reused
  std::vector<ImDrawIdx> indices_;
};

// The factory the renderer calls once it knows its device and surface format.
GuiPainterFactory imgui_painter_factory();

} // namespace morvelle
