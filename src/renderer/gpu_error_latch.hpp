#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/gpu_faults.hpp"

namespace morvelle {

// Remembers the errors and the loss the GPU device reports, for whoever draws to ask about them
// later. The device's callbacks may come from any thread, so every call takes one lock; nothing
// is printed here.
class GpuErrorLatch {
public:
  void record_error(std::string_view message);
  void record_loss(std::string_view message);

  // The errors since the last take (then forgotten) and the loss, if any (kept).
  GpuFaults take();
  // Whether the device is gone; does not forget anything.
  bool lost() const;
  // Every error since the device was opened, whatever was taken: work encoded while this number
  // grew is invalid.
  std::uint64_t errors_seen() const;

private:
  mutable std::mutex mutex_;
  std::uint64_t errors_ = 0;
  std::uint64_t errors_seen_ = 0;
  std::string first_error_;
  std::optional<std::string> lost_;
};

// The GPU interface's multi-line error text ("Validation Error", "Caused by:", the call, the
// reason) as one line: its non-empty lines, trimmed, joined by ": ".
std::string one_line_gpu_text(std::string_view text);

} // namespace morvelle
