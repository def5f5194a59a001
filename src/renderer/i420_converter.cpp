/*
 * Converts the offscreen target into I420 planes with one compute dispatch. create builds the bind
 * group layout and pipeline once; bind then makes, for one target, a raw view of it, a planes
 * buffer sized by frame_bytes and a bind group tying both to that layout, and encode records a
 * dispatch over that bind group. unbind drops only the per-target objects, so encode needs a
 * successful bind since the last unbind, and bound() reports which case holds.
 */
#include "renderer/i420_converter.hpp"

#include <array>
#include <string_view>

namespace morvelle {

namespace embedded {
extern const std::string_view k_i420_wgsl;
} // namespace embedded

namespace {

constexpr std::string_view kShaderLabel = "Morvelle I420 Shader";
constexpr std::string_view kPipelineLabel = "Morvelle I420 Pipeline";
constexpr std::string_view kPipelineLayoutLabel = "Morvelle I420 Layout";
constexpr std::string_view kBindGroupLayoutLabel = "Morvelle I420 BGL";
constexpr std::string_view kBindGroupLabel = "Morvelle I420 BG";
constexpr std::string_view kPlanesLabel = "Morvelle I420 Planes";
constexpr std::string_view kRawViewLabel = "Morvelle Offscreen Raw View";
constexpr std::string_view kPassLabel = "Morvelle I420 Pass";
constexpr std::string_view kEntryPoint = "cs_main";

// Binding 0 is the raw view as an unfilterable-float 2D texture, so the shader cannot read it
// through a filtering sampler; binding 1 is the storage buffer the planes are written into. A
// minBindingSize of 0 leaves the size check to bind group creation.
BindGroupLayoutHandle create_layout(WGPUDevice device) {
  std::array<WGPUBindGroupLayoutEntry, 2> entries{WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT, WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT};
  entries[0].binding = 0;
  entries[0].visibility = WGPUShaderStage_Compute;
  entries[0].texture.sampleType = WGPUTextureSampleType_UnfilterableFloat;
  entries[0].texture.viewDimension = WGPUTextureViewDimension_2D;
  entries[0].texture.multisampled = WGPU_FALSE;
  entries[1].binding = 1;
  entries[1].visibility = WGPUShaderStage_Compute;
  entries[1].buffer.type = WGPUBufferBindingType_Storage;
  entries[1].buffer.hasDynamicOffset = WGPU_FALSE;
  entries[1].buffer.minBindingSize = 0;
  WGPUBindGroupLayoutDescriptor desc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  desc.label = gpu_text(kBindGroupLayoutLabel);
  desc.entryCount = entries.size();
  desc.entries = entries.data();
  return BindGroupLayoutHandle(wgpuDeviceCreateBindGroupLayout(device, &desc));
}

// Only the pipeline is returned; the module and pipeline layout handles go out of scope when this
// function ends.
ComputePipelineHandle create_pipeline(WGPUDevice device, WGPUBindGroupLayout bind_group_layout) {
  WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
  source.code = gpu_text(embedded::k_i420_wgsl);
  WGPUShaderModuleDescriptor module_desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  module_desc.nextInChain = &source.chain;
  module_desc.label = gpu_text(kShaderLabel);
  const ShaderModuleHandle module(wgpuDeviceCreateShaderModule(device, &module_desc));

  WGPUPipelineLayoutDescriptor layout_desc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  layout_desc.label = gpu_text(kPipelineLayoutLabel);
  layout_desc.bindGroupLayoutCount = 1;
  layout_desc.bindGroupLayouts = &bind_group_layout;
  const PipelineLayoutHandle layout(wgpuDeviceCreatePipelineLayout(device, &layout_desc));

  WGPUComputePipelineDescriptor desc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
  desc.label = gpu_text(kPipelineLabel);
  desc.layout = layout.get();
  desc.compute.module = module.get();
  desc.compute.entryPoint = gpu_text(kEntryPoint);
  return ComputePipelineHandle(wgpuDeviceCreateComputePipeline(device, &desc));
}

// Rounds up so a partial workgroup covers the remainder: 90 blocks with a side of 8 give (90 + 7)
// / 8 = 12 groups, 96 invocations, of which the last 6 fall outside the frame.
std::uint32_t groups_for(std::uint32_t blocks) {
  return (blocks + I420Converter::kWorkgroupSide - 1) / I420Converter::kWorkgroupSide;
}

} // namespace

// The per-target objects stay empty until bind, so bound() is false on a fresh converter.
I420Converter I420Converter::create(WGPUDevice device) {
  I420Converter converter;
  converter.layout_ = create_layout(device);
  converter.pipeline_ = create_pipeline(device, converter.layout_.get());
  return converter;
}

Status I420Converter::bind(WGPUDevice device, WGPUTexture target, PixelSize size) {
  // Unbinding first means a rejected size leaves the converter unbound rather than still aimed at
  // an older target.
  unbind();
  if (auto supported = check_frame_size(FrameFormat::I420, size); !supported) return supported;

  WGPUTextureViewDescriptor view_desc = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
  view_desc.label = gpu_text(kRawViewLabel);
  // The view uses kRawViewFormat so the shader sees the stored sRGB-encoded bytes unchanged;
  // creating it requires the target to list that format among its view formats.
  view_desc.format = kRawViewFormat;
  view_desc.dimension = WGPUTextureViewDimension_2D;
  view_desc.baseMipLevel = 0;
  view_desc.mipLevelCount = 1;
  view_desc.baseArrayLayer = 0;
  view_desc.arrayLayerCount = 1;
  view_desc.aspect = WGPUTextureAspect_All;
  raw_view_ = TextureViewHandle(wgpuTextureCreateView(target, &view_desc));

  WGPUBufferDescriptor buffer_desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  buffer_desc.label = gpu_text(kPlanesLabel);
  buffer_desc.usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc;
  // Exactly one I420 frame at this size; CopySrc lets the planes be copied out of the buffer after
  // the dispatch.
  buffer_desc.size = frame_bytes(FrameFormat::I420, size);
  buffer_desc.mappedAtCreation = WGPU_FALSE;
  planes_ = BufferHandle(wgpuDeviceCreateBuffer(device, &buffer_desc));

  std::array<WGPUBindGroupEntry, 2> entries{WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT};
  entries[0].binding = 0;
  entries[0].textureView = raw_view_.get();
  entries[1].binding = 1;
  entries[1].buffer = planes_.get();
  entries[1].offset = 0;
  // The binding spans the whole buffer from offset 0.
  entries[1].size = buffer_desc.size;
  WGPUBindGroupDescriptor group_desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  group_desc.label = gpu_text(kBindGroupLabel);
  group_desc.layout = layout_.get();
  group_desc.entryCount = entries.size();
  group_desc.entries = entries.data();
  bind_group_ = BindGroupHandle(wgpuDeviceCreateBindGroup(device, &group_desc));
  // size_ is set only after every object exists; encode derives its dispatch grid from it.
  size_ = size;
  return {};
}

void I420Converter::unbind() {
  bind_group_.reset();
  planes_.reset();
  raw_view_.reset();
  // The bind group goes first, then the buffer and view it references; size_ returns to its
  // default so size() stops reporting the old target.
  size_ = {};
}

void I420Converter::encode(WGPUCommandEncoder encoder) const {
  WGPUComputePassDescriptor desc = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
  desc.label = gpu_text(kPassLabel);
  const ComputePassEncoderHandle pass(wgpuCommandEncoderBeginComputePass(encoder, &desc));
  wgpuComputePassEncoderSetPipeline(pass.get(), pipeline_.get());
  wgpuComputePassEncoderSetBindGroup(pass.get(), 0, bind_group_.get(), 0, nullptr);
  // One invocation per I420 block, divided by integer division; if blocks were 2x2, a 1280x720
  // frame would give 640x360 blocks and an 80x45 grid of groups.
  wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups_for(size_.width / kI420BlockWidth),
                                           groups_for(size_.height / kI420BlockHeight), 1);
  // The pass must be ended before the encoder records anything else.
  wgpuComputePassEncoderEnd(pass.get());
}

} // namespace morvelle
