#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/catalogue.hpp"
#include "renderer/gpu_handle.hpp"

namespace morvelle {

// One of the program's full-screen pipelines: a single triangle from `vs_main`, `fs_main` writing
// one colour target with replace blending, no vertex buffers, depth or multisampling.
struct FullscreenPipelineSpec {
  std::string_view pipeline_label;
  std::string_view layout_label;
  std::string_view shader_label;
  std::string_view wgsl;
  std::span<const WGPUBindGroupLayout> bind_group_layouts;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  // Values for the fragment shader's pipeline-overridable constants.
  std::span<const WGPUConstantEntry> fragment_constants = {};
};

// Builds the shader module, the pipeline layout and the pipeline; only the pipeline is kept.
RenderPipelineHandle create_fullscreen_pipeline(WGPUDevice device, const FullscreenPipelineSpec& spec);

// A uniform buffer (UNIFORM | COPY_DST) created already holding `contents`.
BufferHandle create_filled_uniform_buffer(WGPUDevice device, std::string_view label,
                                          std::span<const std::byte> contents);

// Clamp-to-edge, linear magnification and minification, nearest mipmap, no comparison.
SamplerHandle create_linear_clamp_sampler(WGPUDevice device, std::string_view label);

// A sampled 2-D float texture and a filtering sampler at bindings 0 and 1, fragment stage only;
// with `uniform_at_2` also a uniform buffer at binding 2.
BindGroupLayoutHandle create_texture_sampler_layout(WGPUDevice device, std::string_view label, bool uniform_at_2);

// A 2-D single-mip texture and its default view. `view_formats` lists the other formats its views
// may take.
struct TextureWithView {
  TextureHandle texture;
  TextureViewHandle view;
};
TextureWithView create_texture_2d(WGPUDevice device, std::string_view label, PixelSize size, WGPUTextureFormat format,
                                  WGPUTextureUsage usage, std::span<const WGPUTextureFormat> view_formats = {});

// Every pass clears to this, except the GUI pass, which keeps what the blit drew.
inline constexpr WGPUColor kOpaqueBlack{0.0, 0.0, 0.0, 1.0};

// Begins a pass with one colour attachment on `view`: cleared to `clear`, or loaded when none is
// given; always stored.
RenderPassEncoderHandle begin_colour_pass(WGPUCommandEncoder encoder, WGPUTextureView view, std::string_view label,
                                          std::optional<WGPUColor> clear);

// Writes `bytes` at offset 0 of `buffer` through the queue.
void write_buffer(WGPUQueue queue, WGPUBuffer buffer, std::span<const std::byte> bytes);

} // namespace morvelle
