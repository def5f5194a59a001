/*
 * Translates the GPU back-end setting into the instance's back-end flags, and describes the chosen
 * adapter in one report line. backends_for_setting matches the setting without regard to case.
 * summarise_adapter copies what the report needs out of the adapter's info, and adapter_line
 * formats it, falling back to placeholder text for unnamed adapters and unknown kinds.
 */
#include "renderer/gpu_backend.hpp"

#include <algorithm>
#include <cctype>

#include "renderer/gpu_handle.hpp"

namespace morvelle {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Casting to unsigned char keeps tolower's argument in its valid range for any byte.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

const char* backend_name(WGPUBackendType backend) {
  switch (backend) {
  case WGPUBackendType_Vulkan: return "Vulkan";
  case WGPUBackendType_D3D12: return "Direct3D 12";
  default: return "onbekende back end";
  }
}

const char* adapter_kind(WGPUAdapterType type) {
  switch (type) {
  case WGPUAdapterType_DiscreteGPU: return "losse GPU";
  case WGPUAdapterType_IntegratedGPU: return "ingebouwde GPU";
  case WGPUAdapterType_CPU: return "CPU";
  default: return "onbekend soort";
  }
}

} // namespace

Result<WGPUInstanceBackend> backends_for_setting(std::optional<std::string_view> setting) {
  // When the setting is unset or empty, both Vulkan and Direct3D 12 are allowed.
  if (!setting || setting->empty()) return WGPUInstanceBackend_Vulkan | WGPUInstanceBackend_DX12;
  const std::string value = lower(*setting);
  if (value == "vulkan") return WGPUInstanceBackend_Vulkan;
  if (value == "dx12") return WGPUInstanceBackend_DX12;
  // Any other value is an error that quotes the variable and the value as it was given, not
  // lowercased.
  return fail(std::string(kGpuBackendVariable) + "=" + std::string(*setting) + " onbekend (vulkan of dx12)");
}

std::string adapter_line(const AdapterSummary& adapter) {
  // An empty device name is replaced with placeholder text, so the line never shows a blank name.
  const std::string device = adapter.device.empty() ? "naamloze adapter" : adapter.device;
  return "GPU: " + device + " via " + backend_name(adapter.backend) + " (" + adapter_kind(adapter.type) + ")";
}

AdapterSummary summarise_adapter(WGPUAdapter adapter) {
  WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
  // If the info can't be read, the summary is a default one with an empty device name.
  if (wgpuAdapterGetInfo(adapter, &info) != WGPUStatus_Success) return {};
  AdapterSummary summary{from_gpu_text(info.device), info.backendType, info.adapterType};
  // The info's members are freed once the summary has been built from them.
  wgpuAdapterInfoFreeMembers(info);
  return summary;
}

} // namespace morvelle
