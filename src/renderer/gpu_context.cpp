/*
 * Opens the GPU for the renderer. The instance gets the back ends chosen by the environment
 * variable. request_gpu_adapter and GpuContext::open each start an asynchronous request and spin
 * block_on over the instance until its callback has filled a stack-held outcome. open points the
 * device's loss and uncaptured-error callbacks at a heap GpuErrorLatch that the context then owns,
 * which submit_unless_failed consults before each submission.
 */
#include "renderer/gpu_context.hpp"

#include <webgpu/wgpu.h>

#include <thread>

#include "platform/env.hpp"
#include "renderer/gpu_backend.hpp"

namespace morvelle {

namespace {

constexpr std::string_view kDeviceLabel = "Morvelle Device";

// Runs the instance's callbacks until `done` says the request has been answered.
template <typename Done> void block_on(WGPUInstance instance, Done done) {
  // The check comes first, so a request already answered processes no more events; the second
  // check skips the yield after the call that delivered the answer.
  while (!done()) {
    wgpuInstanceProcessEvents(instance);
    if (!done()) std::this_thread::yield();
  }
}

void on_device_lost(WGPUDevice const*, WGPUDeviceLostReason reason, WGPUStringView message, void* latch, void*) {
  // Releasing the device on purpose also reports a loss, and a failed creation is told by the
  // request itself; only a real loss counts.
  if (reason == WGPUDeviceLostReason_Destroyed || reason == WGPUDeviceLostReason_CallbackCancelled ||
      reason == WGPUDeviceLostReason_FailedCreation)
    return;
  // userdata1 is the latch that open put in the descriptor; it keeps only the first loss it is
  // told.
  static_cast<GpuErrorLatch*>(latch)->record_loss(from_gpu_text(message));
}

void on_uncaptured_error(WGPUDevice const*, WGPUErrorType, WGPUStringView message, void* latch, void*) {
  static_cast<GpuErrorLatch*>(latch)->record_error(from_gpu_text(message));
}

} // namespace

Result<InstanceHandle> create_gpu_instance() {
  const auto backends = backends_for_setting(platform::get_env(kGpuBackendVariable));
  if (!backends) return fail(backends.error());
  WGPUInstanceExtras extras{};
  // The wgpu-native extension's structure type lives in its own enum, hence the cast into
  // WGPUSType.
  extras.chain.sType = static_cast<WGPUSType>(WGPUSType_InstanceExtras);
  extras.backends = *backends;
  extras.flags = WGPUInstanceFlag_Default;
  WGPUInstanceDescriptor desc = WGPU_INSTANCE_DESCRIPTOR_INIT;
  desc.nextInChain = &extras.chain;
  return InstanceHandle(wgpuCreateInstance(&desc));
}

Result<AdapterHandle> request_gpu_adapter(WGPUInstance instance, WGPUSurface surface) {
  constexpr std::string_view kNoAdapter = "geen geschikte GPU adapter gevonden";
  if (instance == nullptr) return fail(Error(std::string(kNoAdapter)).with_cause("geen GPU instance"));
  struct Outcome {
    bool done = false;
    WGPUAdapter adapter = nullptr;
    std::string message;
  } outcome;
  WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
  options.powerPreference = WGPUPowerPreference_HighPerformance;
  options.forceFallbackAdapter = WGPU_FALSE;
  options.compatibleSurface = surface;
  WGPURequestAdapterCallbackInfo callback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
  callback.mode = WGPUCallbackMode_AllowProcessEvents;
  callback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void* user,
                         void*) {
    auto* out = static_cast<Outcome*>(user);
    out->done = true;
    if (status == WGPURequestAdapterStatus_Success) {
      out->adapter = adapter;
    } else {
      out->message = from_gpu_text(message);
    }
  };
  // The outcome lives on this stack frame; block_on below returns only after the callback has set
  // done, so the callback has run before the frame goes away.
  callback.userdata1 = &outcome;
  wgpuInstanceRequestAdapter(instance, &options, callback);
  block_on(instance, [&] { return outcome.done; });
  // A failed request leaves adapter null; the library's message, when it gave one, becomes the
  // cause, otherwise the error stands alone.
  if (outcome.adapter == nullptr) {
    Error error{std::string(kNoAdapter)};
    if (!outcome.message.empty()) return fail(std::move(error).with_cause(outcome.message));
    return fail(std::move(error));
  }
  return AdapterHandle(outcome.adapter);
}

Result<GpuContext> GpuContext::open(WGPUInstance instance, WGPUAdapter adapter) {
  struct Outcome {
    bool done = false;
    WGPUDevice device = nullptr;
    std::string message;
  } outcome;
  // Created before the device because its address must be in the descriptor; ownership moves into
  // the context only on success, and on failure it is freed here.
  auto faults = std::make_unique<GpuErrorLatch>();
  // The default limits, but the adapter's own largest 2D texture: the window's surface is as wide as
  // the window (a wide desktop, full screen across monitors) up to that, and the GUI, laid out in
  // the window's points, lands where the pointer is.
  WGPULimits limits = WGPU_LIMITS_INIT;
  WGPULimits adapter_limits = WGPU_LIMITS_INIT;
  // The adapter's value is used only when the query succeeds and gives a defined, non-zero number;
  // otherwise the limit stays as initialised and the default applies. An adapter reporting 16384
  // thus gets a device that accepts 16384-pixel surfaces.
  if (wgpuAdapterGetLimits(adapter, &adapter_limits) == WGPUStatus_Success &&
      adapter_limits.maxTextureDimension2D != WGPU_LIMIT_U32_UNDEFINED && adapter_limits.maxTextureDimension2D > 0)
    limits.maxTextureDimension2D = adapter_limits.maxTextureDimension2D;
  WGPUDeviceDescriptor desc = WGPU_DEVICE_DESCRIPTOR_INIT;
  desc.label = gpu_text(kDeviceLabel);
  desc.requiredLimits = &limits;
  desc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
  desc.deviceLostCallbackInfo.callback = on_device_lost;
  desc.deviceLostCallbackInfo.userdata1 = faults.get();
  desc.uncapturedErrorCallbackInfo.callback = on_uncaptured_error;
  desc.uncapturedErrorCallbackInfo.userdata1 = faults.get();
  WGPURequestDeviceCallbackInfo callback = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
  callback.mode = WGPUCallbackMode_AllowProcessEvents;
  callback.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* user, void*) {
    auto* out = static_cast<Outcome*>(user);
    out->done = true;
    if (status == WGPURequestDeviceStatus_Success) {
      out->device = device;
    } else {
      out->message = from_gpu_text(message);
    }
  };
  callback.userdata1 = &outcome;
  wgpuAdapterRequestDevice(adapter, &desc, callback);
  // Waiting runs on the instance, since device requests, like adapter requests, are delivered
  // through its event processing.
  block_on(instance, [&] { return outcome.done; });
  if (outcome.device == nullptr)
    return fail(
        Error("kan GPU device niet openen").with_cause(outcome.message.empty() ? "onbekende fout" : outcome.message));

  GpuContext context;
  context.faults_ = std::move(faults);
  context.device_ = DeviceHandle(outcome.device);
  context.queue_ = QueueHandle(wgpuDeviceGetQueue(outcome.device));
  return context;
}

Result<GpuContext> GpuContext::open_headless() {
  // The instance and adapter handles are locals released when this returns, after open's waiting
  // is done; the context keeps only the device, its queue and the latch.
  auto instance = create_gpu_instance();
  if (!instance) return fail(instance.error());
  auto adapter = request_gpu_adapter(instance->get(), nullptr);
  if (!adapter) return fail(adapter.error());
  return open(instance->get(), adapter->get());
}

bool GpuContext::submit_unless_failed(WGPUCommandEncoder encoder, std::uint64_t errors_before) const {
  // Finishing reports what went wrong while encoding.
  const CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder, nullptr));
  // Example: errors_before was 3 and finishing the encoder reported one more error, so the count
  // is 4 and nothing is submitted; the unsubmitted command buffer is released when commands goes
  // out of scope.
  if (faults_->errors_seen() != errors_before) return false;
  const WGPUCommandBuffer command_buffer = commands.get();
  wgpuQueueSubmit(queue_.get(), 1, &command_buffer);
  return true;
}

void GpuContext::poll(bool wait) const { wgpuDevicePoll(device_.get(), wait ? WGPU_TRUE : WGPU_FALSE, nullptr); }

} // namespace morvelle
