#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <webgpu/wgpu.h>

#include "common/error.hpp"

namespace morvelle {

// Names one back end for support cases ("vulkan" or "dx12"); unset or empty leaves both enabled.
inline constexpr const char* kGpuBackendVariable = "MORVELLE_GPU_BACKEND";

// The back ends the GPU instance enables for the variable's value; any other value is an error
// that names the accepted ones.
Result<WGPUInstanceBackend> backends_for_setting(std::optional<std::string_view> setting);

// What the program tells about the adapter it runs on.
struct AdapterSummary {
  std::string device;
  WGPUBackendType backend = WGPUBackendType_Undefined;
  WGPUAdapterType type = WGPUAdapterType_Unknown;
};

// "GPU: <device> via <back end> (<kind>)", for the console and the session log: on a user's PC
// it is the only place that tells which back end runs.
std::string adapter_line(const AdapterSummary& adapter);

// The adapter's summary; an empty device name when the adapter tells nothing.
AdapterSummary summarise_adapter(WGPUAdapter adapter);

} // namespace morvelle
