/*
 * Thin builders for the GPU objects the renderer's passes share: each fills a WebGPU descriptor
 * from its defaults plus the arguments, creates one object and hands it back in an owning handle.
 * Labels and WGSL go in as string views with explicit lengths, and spans are read only during the
 * create call, so callers may pass temporaries.
 */
#include "renderer/gpu_objects.hpp"

#include <cstring>

namespace morvelle {

namespace {
constexpr std::string_view kVertexEntry = "vs_main";
constexpr std::string_view kFragmentEntry = "fs_main";
constexpr std::uint32_t kFullscreenVertices = 3;
} // namespace

RenderPipelineHandle create_fullscreen_pipeline(WGPUDevice device, const FullscreenPipelineSpec& spec) {
  WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
  source.code = gpu_text(spec.wgsl);
  WGPUShaderModuleDescriptor module_desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  module_desc.nextInChain = &source.chain;
  module_desc.label = gpu_text(spec.shader_label);
  // Both stages come from this one module, through the entry points vs_main and fs_main.
  const ShaderModuleHandle module(wgpuDeviceCreateShaderModule(device, &module_desc));

  WGPUPipelineLayoutDescriptor layout_desc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  layout_desc.label = gpu_text(spec.layout_label);
  // An empty span gives a layout with no bind groups.
  layout_desc.bindGroupLayoutCount = spec.bind_group_layouts.size();
  layout_desc.bindGroupLayouts = spec.bind_group_layouts.data();
  const PipelineLayoutHandle layout(wgpuDeviceCreatePipelineLayout(device, &layout_desc));

  WGPUBlendState blend = WGPU_BLEND_STATE_INIT;
  // One times source plus zero times destination writes the shader's output unchanged.
  blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};
  blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};
  WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
  target.format = spec.format;
  target.blend = &blend;
  target.writeMask = WGPUColorWriteMask_All;

  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module.get();
  fragment.entryPoint = gpu_text(kFragmentEntry);
  // Empty by default, which sets no constants.
  fragment.constantCount = spec.fragment_constants.size();
  fragment.constants = spec.fragment_constants.data();
  fragment.targetCount = 1;
  fragment.targets = &target;

  WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  desc.label = gpu_text(spec.pipeline_label);
  desc.layout = layout.get();
  desc.vertex.module = module.get();
  desc.vertex.entryPoint = gpu_text(kVertexEntry);
  // No vertex buffers are listed, so vs_main works from built-in inputs alone; drawing the
  // triangle is left to the caller.
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
  desc.primitive.frontFace = WGPUFrontFace_CCW;
  desc.primitive.cullMode = WGPUCullMode_None;
  // No depth-stencil state, so passes using this pipeline must have no depth attachment.
  desc.depthStencil = nullptr;
  desc.fragment = &fragment;
  return RenderPipelineHandle(wgpuDeviceCreateRenderPipeline(device, &desc));
}

BufferHandle create_filled_uniform_buffer(WGPUDevice device, std::string_view label,
                                          std::span<const std::byte> contents) {
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.label = gpu_text(label);
  desc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  desc.size = contents.size();
  // Mapped at creation, the bytes go in without a queue write; WebGPU requires such a buffer's
  // size to be a multiple of four, so `contents` must be too.
  desc.mappedAtCreation = WGPU_TRUE;
  BufferHandle buffer(wgpuDeviceCreateBuffer(device, &desc));
  // If no range comes back the copy is skipped and the buffer keeps WebGPU's zero-initialised
  // contents.
  if (void* mapped = wgpuBufferGetMappedRange(buffer.get(), 0, contents.size()))
    std::memcpy(mapped, contents.data(), contents.size());
  // Unmapping is needed before the buffer may be used in a submission.
  wgpuBufferUnmap(buffer.get());
  return buffer;
}

SamplerHandle create_linear_clamp_sampler(WGPUDevice device, std::string_view label) {
  WGPUSamplerDescriptor desc = WGPU_SAMPLER_DESCRIPTOR_INIT;
  desc.label = gpu_text(label);
  desc.addressModeU = WGPUAddressMode_ClampToEdge;
  desc.addressModeV = WGPUAddressMode_ClampToEdge;
  desc.addressModeW = WGPUAddressMode_ClampToEdge;
  desc.magFilter = WGPUFilterMode_Linear;
  desc.minFilter = WGPUFilterMode_Linear;
  // One mip level is read at a time; the LOD clamp from 0 to 32 does not restrict any realistic
  // mip chain.
  desc.mipmapFilter = WGPUMipmapFilterMode_Nearest;
  desc.lodMinClamp = 0.0f;
  desc.lodMaxClamp = 32.0f;
  desc.compare = WGPUCompareFunction_Undefined;
  // 1 means no anisotropic filtering.
  desc.maxAnisotropy = 1;
  return SamplerHandle(wgpuDeviceCreateSampler(device, &desc));
}

BindGroupLayoutHandle create_texture_sampler_layout(WGPUDevice device, std::string_view label, bool uniform_at_2) {
  // All three entries are always filled; the uniform one is last so that dropping it only takes a
  // shorter count.
  WGPUBindGroupLayoutEntry entries[3] = {WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT, WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT,
                                         WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT};
  entries[0].binding = 0;
  entries[0].visibility = WGPUShaderStage_Fragment;
  entries[0].texture.sampleType = WGPUTextureSampleType_Float;
  entries[0].texture.viewDimension = WGPUTextureViewDimension_2D;
  entries[0].texture.multisampled = WGPU_FALSE;
  entries[1].binding = 1;
  entries[1].visibility = WGPUShaderStage_Fragment;
  entries[1].sampler.type = WGPUSamplerBindingType_Filtering;
  entries[2].binding = 2;
  entries[2].visibility = WGPUShaderStage_Fragment;
  entries[2].buffer.type = WGPUBufferBindingType_Uniform;
  entries[2].buffer.hasDynamicOffset = WGPU_FALSE;
  entries[2].buffer.minBindingSize = 0;

  WGPUBindGroupLayoutDescriptor desc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  desc.label = gpu_text(label);
  // Example: false gives entries 0 and 1 (texture, sampler); true adds the uniform buffer at
  // binding 2.
  desc.entryCount = uniform_at_2 ? 3 : 2;
  desc.entries = entries;
  return BindGroupLayoutHandle(wgpuDeviceCreateBindGroupLayout(device, &desc));
}

TextureWithView create_texture_2d(WGPUDevice device, std::string_view label, PixelSize size, WGPUTextureFormat format,
                                  WGPUTextureUsage usage, std::span<const WGPUTextureFormat> view_formats) {
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.label = gpu_text(label);
  desc.usage = usage;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {size.width, size.height, 1};
  desc.format = format;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  desc.viewFormatCount = view_formats.size();
  desc.viewFormats = view_formats.data();
  TextureWithView out;
  out.texture = TextureHandle(wgpuDeviceCreateTexture(device, &desc));
  // A null view descriptor gives the texture's full view in its own format, not one of
  // `view_formats`.
  out.view = TextureViewHandle(wgpuTextureCreateView(out.texture.get(), nullptr));
  return out;
}

void write_buffer(WGPUQueue queue, WGPUBuffer buffer, std::span<const std::byte> bytes) {
  // WebGPU requires the byte count to be a multiple of four.
  wgpuQueueWriteBuffer(queue, buffer, 0, bytes.data(), bytes.size());
}

RenderPassEncoderHandle begin_colour_pass(WGPUCommandEncoder encoder, WGPUTextureView view, std::string_view label,
                                          std::optional<WGPUColor> clear) {
  WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  color.view = view;
  // Loading keeps what an earlier pass drew; the clear value is only set when clearing, since a
  // load ignores it.
  color.loadOp = clear ? WGPULoadOp_Clear : WGPULoadOp_Load;
  color.storeOp = WGPUStoreOp_Store;
  if (clear) color.clearValue = *clear;
  WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  desc.label = gpu_text(label);
  desc.colorAttachmentCount = 1;
  desc.colorAttachments = &color;
  return RenderPassEncoderHandle(wgpuCommandEncoderBeginRenderPass(encoder, &desc));
}

} // namespace morvelle
