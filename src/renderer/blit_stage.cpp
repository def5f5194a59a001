/*
 * Draws the offscreen image into the window's surface, placed by a letterbox rectangle. create
 * builds everything except the bind group: the layout, a uniform buffer seeded with the first
 * rectangle, a linear clamping sampler and a pipeline specialised for the surface format. It then
 * calls bind_offscreen to bind the offscreen view, sampler and uniforms together. After that,
 * write_rect updates the rectangle through the queue, and encode records the pass. Whenever the
 * offscreen target is replaced, bind_offscreen must be called again, because the bind group holds
 * the view it was given.
 */
#include "renderer/blit_stage.hpp"

#include <array>
#include <string_view>

#include "renderer/gpu_objects.hpp"
#include "renderer/surface_choice.hpp"

namespace morvelle {

namespace embedded {
extern const std::string_view k_blit_wgsl;
}

namespace {
constexpr std::string_view kLayoutLabel = "Morvelle Blit BGL";
constexpr std::string_view kBindGroupLabel = "Morvelle Blit BG";
constexpr std::string_view kUniformsLabel = "Morvelle Blit Uniforms";
constexpr std::string_view kSamplerLabel = "Morvelle Blit Sampler";
constexpr std::string_view kPassLabel = "Morvelle Blit Pass";
constexpr std::string_view kEncodeSrgbConstant = "encode_srgb";
} // namespace

BlitStage BlitStage::create(WGPUDevice device, WGPUQueue queue, WGPUTextureFormat surface_format,
                            const BlitUniforms& initial_rect, WGPUTextureView offscreen_view) {
  BlitStage stage;
  stage.device_ = device;
  stage.queue_ = queue;
  // Built first because the pipeline's layout and every bind group are made from it.
  stage.layout_ = create_texture_sampler_layout(device, kLayoutLabel, true);
  stage.uniform_buffer_ =
      create_filled_uniform_buffer(device, kUniformsLabel, std::as_bytes(std::span(&initial_rect, 1)));
  stage.sampler_ = create_linear_clamp_sampler(device, kSamplerLabel);
  const std::array<WGPUBindGroupLayout, 1> groups{stage.layout_.get()};
  WGPUConstantEntry encode_srgb = WGPU_CONSTANT_ENTRY_INIT;
  encode_srgb.key = gpu_text(kEncodeSrgbConstant);
  // The constant is 0.0 when is_srgb_format accepts the surface format and 1.0 otherwise. It is
  // fixed into the pipeline here, so a surface of a different format needs a new stage.
  encode_srgb.value = is_srgb_format(surface_format) ? 0.0 : 1.0;
  const std::array constants{encode_srgb};
  stage.pipeline_ = create_fullscreen_pipeline(
      device, FullscreenPipelineSpec{"Morvelle Blit Pipeline", "Morvelle Blit Layout", "Morvelle Blit Shader",
                                     embedded::k_blit_wgsl, groups, surface_format, constants});
  // Must follow the sampler and uniform buffer above, since the bind group refers to both.
  stage.bind_offscreen(offscreen_view);
  return stage;
}

void BlitStage::bind_offscreen(WGPUTextureView offscreen_view) {
  // Binding 0 is the offscreen view, 1 the sampler and 2 the uniform buffer over its whole
  // BlitUniforms size. These numbers must match the layout and the blit shader.
  WGPUBindGroupEntry entries[3] = {WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT};
  entries[0].binding = 0;
  entries[0].textureView = offscreen_view;
  entries[1].binding = 1;
  entries[1].sampler = sampler_.get();
  entries[2].binding = 2;
  entries[2].buffer = uniform_buffer_.get();
  entries[2].offset = 0;
  entries[2].size = sizeof(BlitUniforms);
  WGPUBindGroupDescriptor desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  desc.label = gpu_text(kBindGroupLabel);
  desc.layout = layout_.get();
  desc.entryCount = 3;
  desc.entries = entries;
  // The new bind group replaces the previous one by assignment. Later encode calls sample the view
  // given here.
  bind_group_ = BindGroupHandle(wgpuDeviceCreateBindGroup(device_, &desc));
}

void BlitStage::write_rect(const BlitUniforms& rect) const {
  // Goes through the queue, so the rectangle applies to work submitted after this call. Every pass
  // shares the one buffer, so the last write before a submit wins.
  write_buffer(queue_, uniform_buffer_.get(), std::as_bytes(std::span(&rect, 1)));
}

void BlitStage::encode(WGPUCommandEncoder encoder, WGPUTextureView surface_view) const {
  // The clear to opaque black covers whatever the letterbox rectangle leaves outside the image.
  const RenderPassEncoderHandle pass = begin_colour_pass(encoder, surface_view, kPassLabel, kOpaqueBlack);
  wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline_.get());
  wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bind_group_.get(), 0, nullptr);
  // Three vertices and one instance, with no vertex buffer bound, so the shader must derive its
  // positions from the vertex index.
  wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass.get());
}

} // namespace morvelle
