/*
 * Builds the fractal pipeline's reference-orbit uniform buffer, its one-entry fragment-stage
 * layout and its bind group, then re-uploads the orbit only when the scene to show changes. create
 * must run once per device before show is called. show writes through the queue, so the new orbit
 * reaches the GPU before anything submitted later.
 */
#include "renderer/reference_orbit_binding.hpp"

#include <string_view>

#include "renderer/gpu_objects.hpp"
#include "renderer/reference_orbit.hpp"

namespace morvelle {

namespace {

constexpr std::string_view kBufferLabel = "Morvelle Reference Orbit";
constexpr std::string_view kLayoutLabel = "Morvelle Reference Orbit BGL";
constexpr std::string_view kBindGroupLabel = "Morvelle Reference Orbit BG";

} // namespace

ReferenceOrbitBinding ReferenceOrbitBinding::create(WGPUDevice device) {
  ReferenceOrbitBinding b;
  // Created zeroed: a header for no visual, so the shader keeps to plain floats until the first upload.
  WGPUBufferDescriptor buffer_desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  buffer_desc.label = gpu_text(kBufferLabel);
  buffer_desc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  // Sized for the longest orbit, kMaxOrbitPoints points, so every upload fits; a shorter orbit
  // overwrites only the leading bytes it covers.
  buffer_desc.size = kReferenceOrbitBytes;
  b.buffer_ = BufferHandle(wgpuDeviceCreateBuffer(device, &buffer_desc));

  WGPUBindGroupLayoutEntry layout_entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  layout_entry.binding = 0;
  layout_entry.visibility = WGPUShaderStage_Fragment;
  layout_entry.buffer.type = WGPUBufferBindingType_Uniform;
  layout_entry.buffer.hasDynamicOffset = WGPU_FALSE;
  layout_entry.buffer.minBindingSize = 0;
  WGPUBindGroupLayoutDescriptor layout_desc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  layout_desc.label = gpu_text(kLayoutLabel);
  layout_desc.entryCount = 1;
  layout_desc.entries = &layout_entry;
  b.layout_ = BindGroupLayoutHandle(wgpuDeviceCreateBindGroupLayout(device, &layout_desc));

  WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
  entry.binding = 0;
  entry.buffer = b.buffer_.get();
  entry.offset = 0;
  entry.size = kReferenceOrbitBytes;
  WGPUBindGroupDescriptor group_desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  group_desc.label = gpu_text(kBindGroupLabel);
  group_desc.layout = b.layout_.get();
  group_desc.entryCount = 1;
  group_desc.entries = &entry;
  b.bind_group_ = BindGroupHandle(wgpuDeviceCreateBindGroup(device, &group_desc));
  return b;
}

void ReferenceOrbitBinding::show(WGPUQueue queue, FractalScene scene) {
  // uploaded_ starts empty, so the first call always uploads; a repeated scene costs nothing,
  // while a new one costs a full orbit computation.
  if (uploaded_ == scene) return;
  write_buffer(queue, buffer_.get(), compute_reference_orbit(scene).bytes());
  // Set only after the write, so the remembered scene matches what the buffer holds.
  uploaded_ = scene;
}

} // namespace morvelle
