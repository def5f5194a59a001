/*
 * Tells a frame's errors at most once per recording, until recording_started() clears the flag;
 * outside recordings it tells only a first error text that differs from the last one told.
 */
#include "app/gpu_error_reports.hpp"

namespace morvelle {

std::optional<OutcomeTexts> GpuErrorReports::told(const GpuFaults& faults, bool recording) {
  if (faults.errors == 0) return std::nullopt;
  if (recording) {
    if (told_this_recording_) return std::nullopt;
    told_this_recording_ = true;
    return gpu_error_texts(faults.first_error, true);
  }
  if (faults.first_error == last_told_outside_) return std::nullopt;
  last_told_outside_ = faults.first_error;
  return gpu_error_texts(faults.first_error, false);
}

} // namespace morvelle
