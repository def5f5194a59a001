// Prints the version of the GPU library and the adapter the program would pick, one "key: value"
// line each. A developer tool: bench/run.sh puts these lines above its summary.

#include <webgpu/wgpu.h>

#include <cstdint>
#include <string>

#include "common/console.hpp"
#include "renderer/gpu_context.hpp"

namespace {

using namespace morvelle;

constexpr int kFailureExit = 1;

// wgpuGetVersion packs one version part per byte, major first.
std::string library_version(std::uint32_t packed) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!text.empty()) text += ".";
    text += std::to_string((packed >> shift) & 0xFFu);
  }
  return text;
}

const char* backend_name(WGPUBackendType backend) {
  switch (backend) {
  case WGPUBackendType_Vulkan: return "Vulkan";
  case WGPUBackendType_D3D12: return "Direct3D 12";
  default: return "other";
  }
}

const char* adapter_type_name(WGPUAdapterType type) {
  switch (type) {
  case WGPUAdapterType_DiscreteGPU: return "discrete GPU";
  case WGPUAdapterType_IntegratedGPU: return "integrated GPU";
  case WGPUAdapterType_CPU: return "CPU";
  default: return "unknown";
  }
}

} // namespace

int main() {
  print_line("wgpu-native: " + library_version(wgpuGetVersion()));
  auto instance = create_gpu_instance();
  if (!instance) {
    print_error_line("instance: " + instance.error().to_string());
    return kFailureExit;
  }
  auto adapter = request_gpu_adapter(instance->get(), nullptr);
  if (!adapter) {
    print_error_line("adapter: " + adapter.error().to_string());
    return kFailureExit;
  }
  WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
  if (wgpuAdapterGetInfo(adapter->get(), &info) != WGPUStatus_Success) {
    print_error_line("adapter: no information");
    return kFailureExit;
  }
  print_line("adapter: " + from_gpu_text(info.device) + " (" + adapter_type_name(info.adapterType) + ", " +
             backend_name(info.backendType) + ")");
  print_line("driver: " + from_gpu_text(info.description));
  wgpuAdapterInfoFreeMembers(info);
  return 0;
}
