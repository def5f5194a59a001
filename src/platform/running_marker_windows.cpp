#include "platform/running_marker.hpp"

#include "platform/win_error.hpp"

namespace morvelle::platform {

Result<RunningMarker> hold_running_marker() {
  // A second copy opens the same mutex, which already exists; both hold it.
  WinHandle mutex(CreateMutexW(nullptr, FALSE, kRunningMutexName));
  if (!mutex) return fail(Error("kan Morvelle-markering niet aanmaken").with_cause(win_error_text(GetLastError())));
  return RunningMarker(std::move(mutex));
}

} // namespace morvelle::platform
