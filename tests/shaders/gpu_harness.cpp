/*
 * Drives a headless WebGPU device on Vulkan to run shaders under test and read back what they
 * draw. A fixed pipeline layout of four bind groups (frame uniforms, logo texture and sampler,
 * reference orbit, probe inputs) is built once in init. The set_logo, set_reference_orbit and
 * set_probe_inputs calls each replace their resource and then rebuild every bind group.
 * pipeline_for compiles and caches one pipeline per target format, entry point and source text.
 * render draws a single three-vertex triangle, copies the target into a row-padded staging buffer
 * and strips the padding, and probe lays its inputs out as rows of texels for a float target.
 * Errors are never thrown: the first one is kept in first_error_, and the failing call returns
 * null or an empty result.
 */
#include "gpu_harness.hpp"

#include <cstring>

#include <webgpu/wgpu.h>

#include "renderer/reference_orbit.hpp"

namespace morvelle::test {

namespace {

// The view borrows the characters without copying, so the string must outlive the call that reads
// the view.
WGPUStringView view_of(std::string_view text) { return WGPUStringView{text.data(), text.size()}; }

// Null data gives an empty string; a length of WGPU_STRLEN marks a NUL-terminated string, any
// other length counts bytes.
std::string text_of(WGPUStringView view) {
  if (!view.data) return {};
  if (view.length == WGPU_STRLEN) return std::string(view.data);
  return std::string(view.data, view.length);
}

// WebGPU requires bytesPerRow in texture-to-buffer copies to be a multiple of 256.
constexpr std::uint32_t kRowAlignment = 256;

// Rounds up to the next multiple of 256: a 96-pixel sRGB row of 384 bytes becomes 512, while 256
// and 1024 stay as they are.
std::uint32_t padded_row(std::uint32_t bytes) { return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment; }

} // namespace

// Group 3, binding 0, matches probe_layout_. The fragment position lies at pixel centres, so u32
// truncates 3.5 to 3 and each pixel reads the input at row * 64 + column; the inputs therefore
// have to be laid out in rows of 64, and kProbeWidth has to agree with that.
const std::string_view GpuHarness::kProbePrelude = R"(
@group(3) @binding(0) var<storage, read> probe_inputs: array<vec4<f32>>;
fn probe_input(position: vec4<f32>) -> vec4<f32> {
  return probe_inputs[u32(position.y) * 64u + u32(position.x)];
}
)";

// Gives nullptr when any step of init fails, including an error noted while setting up.
std::unique_ptr<GpuHarness> GpuHarness::create() {
  std::unique_ptr<GpuHarness> harness(new GpuHarness());
  if (!harness->init()) return nullptr;
  return harness;
}

GpuHarness::~GpuHarness() = default;

// Only the first error is kept and later ones are dropped; an empty message is replaced, because
// an empty first_error_ means that no error has happened.
void GpuHarness::note_error(std::string message) {
  if (first_error_.empty()) first_error_ = message.empty() ? "unnamed GPU error" : std::move(message);
}

// Each request is asynchronous in AllowProcessEvents mode, so the loops spin
// wgpuInstanceProcessEvents until the callback sets its done flag.
bool GpuHarness::init() {
  WGPUInstanceExtras extras{};
  extras.chain.sType = static_cast<WGPUSType>(WGPUSType_InstanceExtras);
  extras.backends = WGPUInstanceBackend_Vulkan;
  extras.flags = WGPUInstanceFlag_Default;
  WGPUInstanceDescriptor instance_desc = WGPU_INSTANCE_DESCRIPTOR_INIT;
  instance_desc.nextInChain = &extras.chain;
  instance_ = decltype(instance_)(wgpuCreateInstance(&instance_desc));
  if (!instance_) return false;

  WGPUAdapter adapter = nullptr;
  bool adapter_done = false;
  WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
  WGPURequestAdapterCallbackInfo adapter_cb = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
  adapter_cb.mode = WGPUCallbackMode_AllowProcessEvents;
  // A capture-less lambda converts to the C callback; userdata1 carries the result slot and
  // userdata2 the flag. On failure the slot stays null but done is still set, so the wait ends and
  // init returns false.
  adapter_cb.callback = [](WGPURequestAdapterStatus status, WGPUAdapter result, WGPUStringView, void* out, void* done) {
    if (status == WGPURequestAdapterStatus_Success) *static_cast<WGPUAdapter*>(out) = result;
    *static_cast<bool*>(done) = true;
  };
  adapter_cb.userdata1 = &adapter;
  adapter_cb.userdata2 = &adapter_done;
  wgpuInstanceRequestAdapter(instance_.get(), &options, adapter_cb);
  while (!adapter_done)
    wgpuInstanceProcessEvents(instance_.get());
  if (!adapter) return false;
  adapter_ = decltype(adapter_)(adapter);

  WGPUDevice device = nullptr;
  bool device_done = false;
  WGPUDeviceDescriptor device_desc = WGPU_DEVICE_DESCRIPTOR_INIT;
  device_desc.label = view_of("Morvelle Shader Test Device");
  // Errors raised outside an error scope reach note_error. The harness is registered by its
  // address, so it must stay where create allocated it.
  device_desc.uncapturedErrorCallbackInfo.callback = [](WGPUDevice const*, WGPUErrorType, WGPUStringView message,
                                                        void* self, void*) {
    static_cast<GpuHarness*>(self)->note_error(text_of(message));
  };
  device_desc.uncapturedErrorCallbackInfo.userdata1 = this;
  WGPURequestDeviceCallbackInfo device_cb = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
  device_cb.mode = WGPUCallbackMode_AllowProcessEvents;
  device_cb.callback = [](WGPURequestDeviceStatus status, WGPUDevice result, WGPUStringView, void* out, void* done) {
    if (status == WGPURequestDeviceStatus_Success) *static_cast<WGPUDevice*>(out) = result;
    *static_cast<bool*>(done) = true;
  };
  device_cb.userdata1 = &device;
  device_cb.userdata2 = &device_done;
  wgpuAdapterRequestDevice(adapter_.get(), &device_desc, device_cb);
  while (!device_done)
    wgpuInstanceProcessEvents(instance_.get());
  if (!device) return false;
  device_ = decltype(device_)(device);
  queue_ = decltype(queue_)(wgpuDeviceGetQueue(device_.get()));

  // Group 0 holds the FrameUniforms block for the fragment stage.
  WGPUBindGroupLayoutEntry uniform_entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  uniform_entry.binding = 0;
  uniform_entry.visibility = WGPUShaderStage_Fragment;
  uniform_entry.buffer.type = WGPUBufferBindingType_Uniform;
  WGPUBindGroupLayoutDescriptor uniform_desc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  uniform_desc.entryCount = 1;
  uniform_desc.entries = &uniform_entry;
  uniform_layout_ = decltype(uniform_layout_)(wgpuDeviceCreateBindGroupLayout(device_.get(), &uniform_desc));

  // Group 1 pairs the logo's float 2D texture (binding 0) with a filtering sampler (binding 1).
  WGPUBindGroupLayoutEntry logo_entries[2] = {WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT, WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT};
  logo_entries[0].binding = 0;
  logo_entries[0].visibility = WGPUShaderStage_Fragment;
  logo_entries[0].texture.sampleType = WGPUTextureSampleType_Float;
  logo_entries[0].texture.viewDimension = WGPUTextureViewDimension_2D;
  logo_entries[1].binding = 1;
  logo_entries[1].visibility = WGPUShaderStage_Fragment;
  logo_entries[1].sampler.type = WGPUSamplerBindingType_Filtering;
  WGPUBindGroupLayoutDescriptor logo_desc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  logo_desc.entryCount = 2;
  logo_desc.entries = logo_entries;
  logo_layout_ = decltype(logo_layout_)(wgpuDeviceCreateBindGroupLayout(device_.get(), &logo_desc));

  // The reference orbit in a uniform buffer, the probe inputs in a read-only storage buffer.
  WGPUBindGroupLayoutEntry buffer_entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  buffer_entry.binding = 0;
  buffer_entry.visibility = WGPUShaderStage_Fragment;
  buffer_entry.buffer.type = WGPUBufferBindingType_Uniform;
  WGPUBindGroupLayoutDescriptor buffer_desc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  buffer_desc.entryCount = 1;
  buffer_desc.entries = &buffer_entry;
  orbit_layout_ = decltype(orbit_layout_)(wgpuDeviceCreateBindGroupLayout(device_.get(), &buffer_desc));
  // The same descriptor is reused with a changed type; orbit_layout_ already exists, so the change
  // only affects group 3.
  buffer_entry.buffer.type = WGPUBufferBindingType_ReadOnlyStorage;
  probe_layout_ = decltype(probe_layout_)(wgpuDeviceCreateBindGroupLayout(device_.get(), &buffer_desc));

  // The array's order fixes the group indices 0 to 3 that render binds and that the probe
  // prelude's @group(3) expects.
  WGPUBindGroupLayout layouts[4] = {uniform_layout_.get(), logo_layout_.get(), orbit_layout_.get(),
                                    probe_layout_.get()};
  WGPUPipelineLayoutDescriptor pipeline_layout_desc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  pipeline_layout_desc.bindGroupLayoutCount = 4;
  pipeline_layout_desc.bindGroupLayouts = layouts;
  pipeline_layout_ = decltype(pipeline_layout_)(wgpuDeviceCreatePipelineLayout(device_.get(), &pipeline_layout_desc));

  WGPUBufferDescriptor uniform_buffer_desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  // The buffer holds exactly one FrameUniforms, which render rewrites before every draw.
  uniform_buffer_desc.size = sizeof(FrameUniforms);
  uniform_buffer_desc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  uniform_buffer_ = decltype(uniform_buffer_)(wgpuDeviceCreateBuffer(device_.get(), &uniform_buffer_desc));

  // Clamp-to-edge addressing with linear filtering and no mip blending, which is the sampling that
  // reference::LogoTexels reproduces on the CPU.
  WGPUSamplerDescriptor sampler_desc = WGPU_SAMPLER_DESCRIPTOR_INIT;
  sampler_desc.addressModeU = WGPUAddressMode_ClampToEdge;
  sampler_desc.addressModeV = WGPUAddressMode_ClampToEdge;
  sampler_desc.addressModeW = WGPUAddressMode_ClampToEdge;
  sampler_desc.magFilter = WGPUFilterMode_Linear;
  sampler_desc.minFilter = WGPUFilterMode_Linear;
  sampler_desc.mipmapFilter = WGPUMipmapFilterMode_Nearest;
  sampler_desc.lodMinClamp = 0.0f;
  sampler_desc.lodMaxClamp = 32.0f;
  sampler_desc.maxAnisotropy = 1;
  logo_sampler_ = decltype(logo_sampler_)(wgpuDeviceCreateSampler(device_.get(), &sampler_desc));

  // These placeholders let the bind groups exist. rebuild_bind_groups returns early until the logo
  // view, orbit buffer and probe buffer are all present, so only the third call builds the groups.
  // The result reflects any error noted by this point.
  set_logo(Rgba8Image{1, 1, {255, 255, 255, 255}});
  set_reference_orbit(std::vector<std::byte>(kReferenceOrbitBytes));
  set_probe_inputs(std::vector<std::array<float, 4>>(1));
  return first_error_.empty();
}

// Each call creates a new sRGB texture, so sampling decodes texels to linear. Rows are written
// tightly packed at width * 4 bytes, so pixels must hold at least width * height * 4 bytes.
void GpuHarness::set_logo(const Rgba8Image& image) {
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {image.width, image.height, 1};
  desc.format = WGPUTextureFormat_RGBA8UnormSrgb;
  desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
  logo_texture_ = decltype(logo_texture_)(wgpuDeviceCreateTexture(device_.get(), &desc));
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = logo_texture_.get();
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  layout.bytesPerRow = image.width * 4;
  layout.rowsPerImage = image.height;
  wgpuQueueWriteTexture(queue_.get(), &destination, image.pixels.data(), image.pixels.size(), &layout, &desc.size);
  logo_view_ = decltype(logo_view_)(wgpuTextureCreateView(logo_texture_.get(), nullptr));
  rebuild_bind_groups();
}

// The buffer is never smaller than kReferenceOrbitBytes and grows for longer data. New buffers
// start zeroed, so short or empty data leaves the rest at zero.
void GpuHarness::set_reference_orbit(std::span<const std::byte> bytes) {
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.size = std::max(bytes.size(), kReferenceOrbitBytes);
  desc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  orbit_buffer_ = decltype(orbit_buffer_)(wgpuDeviceCreateBuffer(device_.get(), &desc));
  if (!bytes.empty()) wgpuQueueWriteBuffer(queue_.get(), orbit_buffer_.get(), 0, bytes.data(), bytes.size());
  rebuild_bind_groups();
}

void GpuHarness::set_probe_inputs(std::span<const std::array<float, 4>> inputs) {
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  // At least one vec4 of 16 bytes, so the buffer can still be created and bound when there are no
  // inputs.
  desc.size = std::max<std::size_t>(inputs.size_bytes(), 16);
  desc.usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst;
  probe_buffer_ = decltype(probe_buffer_)(wgpuDeviceCreateBuffer(device_.get(), &desc));
  if (!inputs.empty()) wgpuQueueWriteBuffer(queue_.get(), probe_buffer_.get(), 0, inputs.data(), inputs.size_bytes());
  rebuild_bind_groups();
}

// All four groups are rebuilt from the current resources each time, because a bind group holds the
// objects it was made with. Each buffer binding covers the whole buffer.
void GpuHarness::rebuild_bind_groups() {
  if (!logo_view_ || !orbit_buffer_ || !probe_buffer_) return;
  WGPUBindGroupEntry uniform_entry = WGPU_BIND_GROUP_ENTRY_INIT;
  uniform_entry.binding = 0;
  uniform_entry.buffer = uniform_buffer_.get();
  uniform_entry.size = sizeof(FrameUniforms);
  WGPUBindGroupDescriptor uniform_desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  uniform_desc.layout = uniform_layout_.get();
  uniform_desc.entryCount = 1;
  uniform_desc.entries = &uniform_entry;
  uniform_group_ = decltype(uniform_group_)(wgpuDeviceCreateBindGroup(device_.get(), &uniform_desc));

  WGPUBindGroupEntry logo_entries[2] = {WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT};
  logo_entries[0].binding = 0;
  logo_entries[0].textureView = logo_view_.get();
  logo_entries[1].binding = 1;
  logo_entries[1].sampler = logo_sampler_.get();
  WGPUBindGroupDescriptor logo_desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  logo_desc.layout = logo_layout_.get();
  logo_desc.entryCount = 2;
  logo_desc.entries = logo_entries;
  logo_group_ = decltype(logo_group_)(wgpuDeviceCreateBindGroup(device_.get(), &logo_desc));

  WGPUBindGroupEntry orbit_entry = WGPU_BIND_GROUP_ENTRY_INIT;
  orbit_entry.binding = 0;
  orbit_entry.buffer = orbit_buffer_.get();
  orbit_entry.size = wgpuBufferGetSize(orbit_buffer_.get());
  WGPUBindGroupDescriptor orbit_desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  orbit_desc.layout = orbit_layout_.get();
  orbit_desc.entryCount = 1;
  orbit_desc.entries = &orbit_entry;
  orbit_group_ = decltype(orbit_group_)(wgpuDeviceCreateBindGroup(device_.get(), &orbit_desc));

  WGPUBindGroupEntry probe_entry = WGPU_BIND_GROUP_ENTRY_INIT;
  probe_entry.binding = 0;
  probe_entry.buffer = probe_buffer_.get();
  probe_entry.size = wgpuBufferGetSize(probe_buffer_.get());
  WGPUBindGroupDescriptor probe_desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  probe_desc.layout = probe_layout_.get();
  probe_desc.entryCount = 1;
  probe_desc.entries = &probe_entry;
  probe_group_ = decltype(probe_group_)(wgpuDeviceCreateBindGroup(device_.get(), &probe_desc));
}

WGPURenderPipeline GpuHarness::pipeline_for(const std::string& wgsl, const std::string& entry_point,
                                            WGPUTextureFormat format) {
  // The key includes the full source, so an edited shader text (such as one with a changed
  // constant) compiles its own pipeline. Cached pipelines live as long as the harness.
  const std::string key = std::to_string(format) + "|" + entry_point + "|" + wgsl;
  if (auto found = pipelines_.find(key); found != pipelines_.end()) return found->second.get();

  // The scope catches validation errors from creating the module and the pipeline, so they come
  // back through the pop callback and not the uncaptured-error callback.
  wgpuDevicePushErrorScope(device_.get(), WGPUErrorFilter_Validation);
  WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
  source.code = view_of(wgsl);
  WGPUShaderModuleDescriptor module_desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  module_desc.nextInChain = &source.chain;
  module_desc.label = view_of("Morvelle Shader Under Test");
  GpuHandle<WGPUShaderModule, wgpuShaderModuleRelease> module(
      wgpuDeviceCreateShaderModule(device_.get(), &module_desc));

  WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
  target.format = format;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module.get();
  fragment.entryPoint = view_of(entry_point);
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  desc.layout = pipeline_layout_.get();
  desc.vertex.module = module.get();
  // The vertex stage comes from the same module, and no vertex buffers are declared, so vs_main
  // must build the triangle from its vertex index alone.
  desc.vertex.entryPoint = view_of("vs_main");
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.primitive.frontFace = WGPUFrontFace_CCW;
  desc.primitive.cullMode = WGPUCullMode_None;
  desc.fragment = &fragment;
  GpuHandle<WGPURenderPipeline, wgpuRenderPipelineRelease> pipeline(
      wgpuDeviceCreateRenderPipeline(device_.get(), &desc));

  struct ScopeOutcome {
    bool done = false;
    std::string message;
  } outcome;
  WGPUPopErrorScopeCallbackInfo pop = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
  pop.mode = WGPUCallbackMode_AllowProcessEvents;
  pop.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message, void* out, void*) {
    auto* result = static_cast<ScopeOutcome*>(out);
    if (type != WGPUErrorType_NoError) result->message = text_of(message);
    result->done = true;
  };
  pop.userdata1 = &outcome;
  // Waits for the scope's result. Only pipelines that succeed are cached, so a failing source is
  // compiled again on each call.
  wgpuDevicePopErrorScope(device_.get(), pop);
  while (!outcome.done)
    wgpuInstanceProcessEvents(instance_.get());
  // A null pipeline with no message is still recorded, as the unnamed GPU error.
  if (!outcome.message.empty() || !pipeline) {
    note_error(outcome.message);
    return nullptr;
  }
  return pipelines_.emplace(key, std::move(pipeline)).first->second.get();
}

std::vector<std::uint8_t> GpuHarness::render(const std::string& wgsl, const std::string& entry_point,
                                             const FrameUniforms& uniforms, std::uint32_t width, std::uint32_t height,
                                             WGPUTextureFormat format, std::uint32_t bytes_per_pixel,
                                             std::optional<Region> region) {
  WGPURenderPipeline pipeline = pipeline_for(wgsl, entry_point, format);
  if (!pipeline) return {};
  // This queue write is ordered before the submit below, so the draw sees these uniforms.
  wgpuQueueWriteBuffer(queue_.get(), uniform_buffer_.get(), 0, &uniforms, sizeof(uniforms));

  WGPUTextureDescriptor target_desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  target_desc.size = {width, height, 1};
  target_desc.format = format;
  target_desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  GpuHandle<WGPUTexture, wgpuTextureRelease> target(wgpuDeviceCreateTexture(device_.get(), &target_desc));
  GpuHandle<WGPUTextureView, wgpuTextureViewRelease> target_view(wgpuTextureCreateView(target.get(), nullptr));

  // For example, 96 pixels at 4 bytes make 384 bytes, padded to a pitch of 512, so a 54-row frame
  // needs a staging buffer of 27648 bytes.
  const std::uint32_t row_bytes = width * bytes_per_pixel;
  const std::uint32_t row_pitch = padded_row(row_bytes);
  WGPUBufferDescriptor staging_desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  staging_desc.size = std::uint64_t{row_pitch} * height;
  staging_desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  GpuHandle<WGPUBuffer, wgpuBufferRelease> staging(wgpuDeviceCreateBuffer(device_.get(), &staging_desc));

  GpuHandle<WGPUCommandEncoder, wgpuCommandEncoderRelease> encoder(
      wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
  WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  attachment.view = target_view.get();
  // The target is cleared to opaque black, so pixels outside a scissor region read back as 0, 0, 0
  // and full alpha.
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = {0.0, 0.0, 0.0, 1.0};
  WGPURenderPassDescriptor pass_desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  pass_desc.colorAttachmentCount = 1;
  pass_desc.colorAttachments = &attachment;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_desc);
  wgpuRenderPassEncoderSetPipeline(pass, pipeline);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, uniform_group_.get(), 0, nullptr);
  wgpuRenderPassEncoderSetBindGroup(pass, 1, logo_group_.get(), 0, nullptr);
  wgpuRenderPassEncoderSetBindGroup(pass, 2, orbit_group_.get(), 0, nullptr);
  wgpuRenderPassEncoderSetBindGroup(pass, 3, probe_group_.get(), 0, nullptr);
  if (region) wgpuRenderPassEncoderSetScissorRect(pass, region->x, region->y, region->width, region->height);
  // Three vertices and one instance, with bind groups 0 to 3 set just above.
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass);
  // Releasing the pass encoder after End keeps the recorded commands in the command encoder.
  wgpuRenderPassEncoderRelease(pass);

  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = target.get();
  WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  destination.buffer = staging.get();
  destination.layout.bytesPerRow = row_pitch;
  destination.layout.rowsPerImage = height;
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &target_desc.size);
  GpuHandle<WGPUCommandBuffer, wgpuCommandBufferRelease> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  WGPUCommandBuffer command_buffer = commands.get();
  wgpuQueueSubmit(queue_.get(), 1, &command_buffer);

  struct MapOutcome {
    bool done = false;
    bool ok = false;
  } outcome;
  WGPUBufferMapCallbackInfo map_cb = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  map_cb.mode = WGPUCallbackMode_AllowProcessEvents;
  map_cb.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* out, void*) {
    static_cast<MapOutcome*>(out)->ok = status == WGPUMapAsyncStatus_Success;
    static_cast<MapOutcome*>(out)->done = true;
  };
  map_cb.userdata1 = &outcome;
  // Polling with wait set to true lets the submitted work finish, and ProcessEvents then delivers
  // the map callback.
  wgpuBufferMapAsync(staging.get(), WGPUMapMode_Read, 0, staging_desc.size, map_cb);
  while (!outcome.done) {
    wgpuDevicePoll(device_.get(), true, nullptr);
    wgpuInstanceProcessEvents(instance_.get());
  }
  // A failed map is recorded and gives an empty vector, as a pipeline failure does.
  if (!outcome.ok) {
    note_error("mapping the read-back buffer failed");
    return {};
  }
  const auto* mapped =
      static_cast<const std::uint8_t*>(wgpuBufferGetConstMappedRange(staging.get(), 0, staging_desc.size));
  // Copies row_bytes from each padded row, so the result holds width * height pixels with no
  // padding.
  std::vector<std::uint8_t> bytes(std::size_t{row_bytes} * height);
  for (std::uint32_t row = 0; row < height; ++row)
    std::memcpy(bytes.data() + std::size_t{row} * row_bytes, mapped + std::size_t{row} * row_pitch, row_bytes);
  wgpuBufferUnmap(staging.get());
  return bytes;
}

// The sRGB target encodes the shader's linear output to 8 bits per channel, 4 bytes per pixel.
std::vector<std::uint8_t> GpuHarness::render_srgb8(const std::string& wgsl, const std::string& entry_point,
                                                   const FrameUniforms& uniforms, std::uint32_t width,
                                                   std::uint32_t height, std::optional<Region> region) {
  return render(wgsl, entry_point, uniforms, width, height, WGPUTextureFormat_RGBA8UnormSrgb, 4, region);
}

std::vector<std::array<float, 4>> GpuHarness::render_float(const std::string& wgsl, const std::string& entry_point,
                                                           const FrameUniforms& uniforms, std::uint32_t width,
                                                           std::uint32_t height) {
  // Each RGBA32Float texel is 16 bytes; a failed render gives no bytes and so no texels.
  const auto bytes = render(wgsl, entry_point, uniforms, width, height, WGPUTextureFormat_RGBA32Float, 16);
  std::vector<std::array<float, 4>> texels(bytes.size() / 16);
  if (!texels.empty()) std::memcpy(texels.data(), bytes.data(), bytes.size());
  return texels;
}

// The inputs are padded with zero vectors to whole rows of kProbeWidth, so each pixel of the float
// frame holds the entry point's output for one input. If kProbeWidth is 64, 100 inputs make 2 rows
// of 128 texels, trimmed back to 100. The probe buffer keeps these inputs after the call.
std::vector<std::array<float, 4>> GpuHarness::probe(const std::string& wgsl, const std::string& entry_point,
                                                    const FrameUniforms& uniforms,
                                                    std::span<const std::array<float, 4>> inputs) {
  if (inputs.empty()) return {};
  const auto rows = static_cast<std::uint32_t>((inputs.size() + kProbeWidth - 1) / kProbeWidth);
  std::vector<std::array<float, 4>> padded(inputs.begin(), inputs.end());
  padded.resize(std::size_t{rows} * kProbeWidth);
  set_probe_inputs(padded);
  auto texels = render_float(wgsl, entry_point, uniforms, kProbeWidth, rows);
  // An empty render stays empty, so callers see a size mismatch rather than padding outputs.
  texels.resize(texels.empty() ? 0 : inputs.size());
  return texels;
}

} // namespace morvelle::test
