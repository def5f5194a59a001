/*
 * Uses the wgpu C interface directly, without the program's wrappers. It builds an instance whose
 * chained extras limit it to Vulkan and Direct3D 12. It then requests an adapter through a
 * callback that writes into a local struct, pumps events until that callback has run, and checks
 * the adapter's reported back end and device name.
 */
#include <gtest/gtest.h>

#include <webgpu/webgpu.h>
#include <webgpu/wgpu.h>

#include <string>

namespace {

// The GPU interface must load, accept an instance limited to Vulkan and Direct3D 12, and offer the
// software Vulkan adapter of this machine.
TEST(WgpuInstance, VulkanOnlyInstanceFindsAnAdapter) {
  WGPUInstanceExtras extras{};
  // The native extension's structure type is cast into the standard sType enum.
  extras.chain.sType = static_cast<WGPUSType>(WGPUSType_InstanceExtras);
  extras.backends = WGPUInstanceBackend_Vulkan | WGPUInstanceBackend_DX12;
  extras.flags = WGPUInstanceFlag_Default;
  WGPUInstanceDescriptor desc = WGPU_INSTANCE_DESCRIPTOR_INIT;
  desc.nextInChain = &extras.chain;
  WGPUInstance instance = wgpuCreateInstance(&desc);
  ASSERT_NE(instance, nullptr);

  struct Outcome {
    bool done = false;
    WGPURequestAdapterStatus status{};
    WGPUAdapter adapter = nullptr;
  } outcome;
  WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
  options.powerPreference = WGPUPowerPreference_HighPerformance;
  WGPURequestAdapterCallbackInfo callback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
  // In this mode the callback runs only from inside wgpuInstanceProcessEvents, which is why the
  // loop below pumps events.
  callback.mode = WGPUCallbackMode_AllowProcessEvents;
  callback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView, void* user, void*) {
    auto* out = static_cast<Outcome*>(user);
    out->done = true;
    out->status = status;
    out->adapter = adapter;
  };
  callback.userdata1 = &outcome;
  wgpuInstanceRequestAdapter(instance, &options, callback);
  // Limited to 1000 rounds, so a request that never answers fails the assertion below instead of
  // hanging.
  for (int i = 0; i < 1000 && !outcome.done; ++i)
    wgpuInstanceProcessEvents(instance);
  ASSERT_TRUE(outcome.done);
  ASSERT_EQ(outcome.status, WGPURequestAdapterStatus_Success);
  ASSERT_NE(outcome.adapter, nullptr);

  WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
  ASSERT_EQ(wgpuAdapterGetInfo(outcome.adapter, &info), WGPUStatus_Success);
  EXPECT_EQ(info.backendType, WGPUBackendType_Vulkan);
  // The string view carries a length, so the name is built from data and length together.
  const std::string device(info.device.data, info.device.length);
  EXPECT_NE(device.find("llvmpipe"), std::string::npos) << device;
  // The info's strings are freed before the adapter and then the instance are released.
  wgpuAdapterInfoFreeMembers(info);
  wgpuAdapterRelease(outcome.adapter);
  wgpuInstanceRelease(instance);
}

} // namespace
