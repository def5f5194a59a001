/*
 * Collects what the GPU device reports. Messages are flattened to one line before the lock is
 * taken. The error count grows and the first error's text is kept until take resets them, while
 * the first loss is kept for good.
 */
#include "renderer/gpu_error_latch.hpp"

#include <utility>

namespace morvelle {

namespace {

constexpr std::string_view kBlanks = " \t\r";
// A heading of the interface's error text that says nothing on one line.
constexpr std::string_view kCausedBy = "Caused by:";
constexpr std::string_view kUnknownGpuError = "onbekende GPU-fout";

} // namespace

// Example: "Validation Error\n\nCaused by:\n  In x\n    bad\n" gives "Validation Error: In x:
// bad"; empty or all-blank input gives the fallback text.
std::string one_line_gpu_text(std::string_view text) {
  std::string line;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view part = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto first = part.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) continue;
    part = part.substr(first, part.find_last_not_of(kBlanks) - first + 1);
    if (part == kCausedBy) continue;
    if (!line.empty()) line += ": ";
    line += part;
  }
  return line.empty() ? std::string(kUnknownGpuError) : line;
}

void GpuErrorLatch::record_error(std::string_view message) {
  std::string text = one_line_gpu_text(message);
  const std::lock_guard lock(mutex_);
  ++errors_seen_;
  // errors_seen_ never goes down, so submit_unless_failed can compare it across a take; errors_ is
  // what take reports and resets.
  if (errors_++ == 0) first_error_ = std::move(text);
}

void GpuErrorLatch::record_loss(std::string_view message) {
  std::string text = one_line_gpu_text(message);
  const std::lock_guard lock(mutex_);
  if (!lost_) lost_ = std::move(text);
}

GpuFaults GpuErrorLatch::take() {
  const std::lock_guard lock(mutex_);
  GpuFaults faults{std::exchange(errors_, 0), std::exchange(first_error_, {}), lost_};
  return faults;
}

std::uint64_t GpuErrorLatch::errors_seen() const {
  const std::lock_guard lock(mutex_);
  return errors_seen_;
}

bool GpuErrorLatch::lost() const {
  const std::lock_guard lock(mutex_);
  return lost_.has_value();
}

} // namespace morvelle
