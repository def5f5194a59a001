#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvelle {

// What the GPU reported since the frame loop last asked.
struct GpuFaults {
  // Errors the device reported (validation, out of memory, internal); the work that caused them
  // was skipped, so a frame drawn meanwhile may be black or stale.
  std::uint64_t errors = 0;
  std::string first_error; // the first of them, on one line; empty when there were none
  // Set once the device is gone, with the reason; stays set.
  std::optional<std::string> lost;
};

} // namespace morvelle
