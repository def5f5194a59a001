#include "platform/running_marker.hpp"

namespace morvelle::platform {

// Package managers replace the files of a running program safely; nothing needs to know.
Result<RunningMarker> hold_running_marker() { return RunningMarker{}; }

} // namespace morvelle::platform
