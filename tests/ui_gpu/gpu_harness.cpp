/*
 * Sets up a headless WebGPU device on the Vulkan backend and renders single passes into an
 * offscreen texture for tests, returning the result as tightly packed RGBA bytes. The constructor
 * requests an adapter and then a device, pumping instance events until each callback fires; if any
 * stage fails the later handles stay null, and ok() reports it. Uncaptured device errors are
 * appended to errors_ for tests to inspect. render() needs a successful constructor: it records
 * the caller's work, clears and draws one pass, copies the texture into a mappable buffer, waits
 * for the mapping and unpacks the rows.
 */
#include "gpu_harness.hpp"

#include <webgpu/wgpu.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace morvelle::test {

namespace {

// Texture-to-buffer copies in WebGPU need bytesPerRow to be a multiple of 256.
constexpr std::uint32_t kRowAlignment = 256;

// WGPU_STRLEN marks the text as null-terminated, so only string literals or other terminated text
// may be passed.
WGPUStringView view(const char* text) { return WGPUStringView{text, WGPU_STRLEN}; }

bool is_srgb(WGPUTextureFormat format) {
  return format == WGPUTextureFormat_BGRA8UnormSrgb || format == WGPUTextureFormat_RGBA8UnormSrgb;
}
bool is_bgra(WGPUTextureFormat format) {
  return format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

} // namespace

// Standard sRGB decode and encode curves, inverses of each other; for example a byte of 128 is
// 0.502 encoded, about 0.216 linear.
double srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double linear_to_srgb(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }

GpuHarness::GpuHarness() {
  WGPUInstanceExtras extras{};
  extras.chain.sType = static_cast<WGPUSType>(WGPUSType_InstanceExtras);
  // Only the Vulkan backend is enabled, so an adapter is found only where Vulkan is available.
  extras.backends = WGPUInstanceBackend_Vulkan;
  extras.flags = WGPUInstanceFlag_Default;
  WGPUInstanceDescriptor desc = WGPU_INSTANCE_DESCRIPTOR_INIT;
  desc.nextInChain = &extras.chain;
  instance_ = wgpuCreateInstance(&desc);
  if (!instance_) return;

  WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
  WGPURequestAdapterCallbackInfo adapter_cb = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
  adapter_cb.mode = WGPUCallbackMode_AllowProcessEvents;
  // The adapter is stored only on success; on failure adapter_ stays null, the polling loop runs
  // out and the constructor returns early.
  adapter_cb.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView, void* user, void*) {
    if (status == WGPURequestAdapterStatus_Success) *static_cast<WGPUAdapter*>(user) = adapter;
  };
  adapter_cb.userdata1 = &adapter_;
  wgpuInstanceRequestAdapter(instance_, &options, adapter_cb);
  // With AllowProcessEvents, callbacks fire only inside wgpuInstanceProcessEvents, so the request
  // is pumped up to 1000 times before giving up.
  for (int i = 0; i < 1000 && !adapter_; ++i)
    wgpuInstanceProcessEvents(instance_);
  if (!adapter_) return;

  WGPUDeviceDescriptor device_desc = WGPU_DEVICE_DESCRIPTOR_INIT;
  device_desc.label = view("Morvelle Test Device");
  // The message view carries an explicit length, so the string is built from data and length
  // rather than from a terminator.
  device_desc.uncapturedErrorCallbackInfo.callback = [](WGPUDevice const*, WGPUErrorType, WGPUStringView message,
                                                        void* user, void*) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(message.data, message.length);
  };
  device_desc.uncapturedErrorCallbackInfo.userdata1 = &errors_;
  WGPURequestDeviceCallbackInfo device_cb = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
  device_cb.mode = WGPUCallbackMode_AllowProcessEvents;
  device_cb.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView, void* user, void*) {
    if (status == WGPURequestDeviceStatus_Success) *static_cast<WGPUDevice*>(user) = device;
  };
  device_cb.userdata1 = &device_;
  wgpuAdapterRequestDevice(adapter_, &device_desc, device_cb);
  for (int i = 0; i < 1000 && !device_; ++i)
    wgpuInstanceProcessEvents(instance_);
  // The queue is fetched only once a device exists, leaving every handle after the first failure
  // null.
  if (device_) queue_ = wgpuDeviceGetQueue(device_);
}

// Handles are released in reverse order of creation, each only if it was obtained.
GpuHarness::~GpuHarness() {
  if (queue_) wgpuQueueRelease(queue_);
  if (device_) wgpuDeviceRelease(device_);
  if (adapter_) wgpuAdapterRelease(adapter_);
  if (instance_) wgpuInstanceRelease(instance_);
}

// Creates a fresh texture and read-back buffer on each call and releases both before returning, so
// calls share no GPU state apart from the device and queue.
Image GpuHarness::render(WGPUTextureFormat format, std::uint32_t width, std::uint32_t height, Rgba8 clear,
                         const std::function<void(WGPUCommandEncoder)>& before_pass,
                         const std::function<void(WGPURenderPassEncoder)>& in_pass) {
  WGPUTextureDescriptor tex_desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  tex_desc.label = view("Morvelle Test Target");
  tex_desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  tex_desc.dimension = WGPUTextureDimension_2D;
  tex_desc.size = WGPUExtent3D{width, height, 1};
  tex_desc.format = format;
  tex_desc.mipLevelCount = 1;
  tex_desc.sampleCount = 1;
  WGPUTexture texture = wgpuDeviceCreateTexture(device_, &tex_desc);
  WGPUTextureView target = wgpuTextureCreateView(texture, nullptr);

  // Rows are padded up to the copy alignment: a width of 820 gives 3280 bytes, rounded up to 3328;
  // a width of 64 gives exactly 256.
  const std::uint32_t row_bytes = (width * 4 + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  WGPUBufferDescriptor buf_desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  buf_desc.label = view("Morvelle Test Read-back");
  buf_desc.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead;
  buf_desc.size = static_cast<std::uint64_t>(row_bytes) * height;
  WGPUBuffer readback = wgpuDeviceCreateBuffer(device_, &buf_desc);

  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_, nullptr);
  // The caller's commands go in before the pass begins, because the encoder cannot record its own
  // commands while a render pass is open.
  if (before_pass) before_pass(encoder);

  // The clear colour is given to WebGPU in linear terms and encoded when stored to an sRGB target,
  // so each byte is decoded first to make the stored byte equal the one requested; 128 becomes
  // about 0.216 and is stored as 128 again.
  const auto clear_channel = [&](std::uint8_t byte) {
    const double c = byte / 255.0;
    return is_srgb(format) ? srgb_to_linear(c) : c;
  };
  WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  attachment.view = target;
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  // Alpha is never sRGB-encoded, so it is passed straight through.
  attachment.clearValue =
      WGPUColor{clear_channel(clear[0]), clear_channel(clear[1]), clear_channel(clear[2]), clear[3] / 255.0};
  WGPURenderPassDescriptor pass_desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  pass_desc.colorAttachmentCount = 1;
  pass_desc.colorAttachments = &attachment;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &pass_desc);
  if (in_pass) in_pass(pass);
  // The pass has to end before the texture-to-buffer copy can be recorded on the same encoder.
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);

  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = texture;
  WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  destination.buffer = readback;
  destination.layout.bytesPerRow = row_bytes;
  destination.layout.rowsPerImage = height;
  // The copy covers the whole texture, the same extent it was created with.
  wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &tex_desc.size);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(queue_, 1, &commands);
  wgpuCommandBufferRelease(commands);
  wgpuCommandEncoderRelease(encoder);

  // The mapping state lives on the stack; the wait loop below does not return until the callback
  // has written to it, so the pointer handed over stays valid.
  struct Mapping {
    bool done = false;
    WGPUMapAsyncStatus status{};
  } mapping;
  WGPUBufferMapCallbackInfo map_cb = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  map_cb.mode = WGPUCallbackMode_AllowProcessEvents;
  map_cb.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* user, void*) {
    auto* m = static_cast<Mapping*>(user);
    m->done = true;
    m->status = status;
  };
  map_cb.userdata1 = &mapping;
  wgpuBufferMapAsync(readback, WGPUMapMode_Read, 0, buf_desc.size, map_cb);
  // wgpuDevicePoll with wait set blocks on the submitted work, and ProcessEvents then delivers the
  // map callback, which only runs inside that call in this mode.
  while (!mapping.done) {
    wgpuDevicePoll(device_, true, nullptr);
    wgpuInstanceProcessEvents(instance_);
  }

  Image image;
  // If mapping fails, the returned Image is empty, with width and height 0.
  if (mapping.status == WGPUMapAsyncStatus_Success) {
    image.width = width;
    image.height = height;
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    const auto* bytes = static_cast<const std::uint8_t*>(wgpuBufferGetConstMappedRange(readback, 0, buf_desc.size));
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        // The source is read with the padded row stride and the destination is written with a
        // tight stride of width × 4.
        const std::uint8_t* p = bytes + static_cast<std::size_t>(y) * row_bytes + x * 4;
        std::uint8_t* q = &image.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        // BGRA formats store blue first, so red and blue are swapped to give RGBA; green and alpha
        // keep their positions.
        q[0] = is_bgra(format) ? p[2] : p[0];
        q[1] = p[1];
        q[2] = is_bgra(format) ? p[0] : p[2];
        q[3] = p[3];
      }
    }
    // The buffer is unmapped before it is released.
    wgpuBufferUnmap(readback);
  }
  wgpuBufferRelease(readback);
  wgpuTextureViewRelease(target);
  wgpuTextureRelease(texture);
  return image;
}

} // namespace morvelle::test
