#pragma once

#include "common/error.hpp"
#ifdef _WIN32
#include "platform/win_handle.hpp"
#endif

namespace morvelle::platform {

#ifdef _WIN32
// The mutex every running copy of the program holds. The installer and the uninstaller open it
// to learn whether Morvelle still runs, whose files they would then only half replace or remove.
// Per session, as the install is per user; the same name is in packaging/windows/installer.nsi.
inline constexpr const wchar_t* kRunningMutexName = L"Local\\MorvelleRunning";
#endif

// Tells other programs that Morvelle runs, for as long as it exists: on Windows by holding the
// named mutex; elsewhere nothing. Move-only.
class RunningMarker {
public:
  RunningMarker() = default;

private:
#ifdef _WIN32
  explicit RunningMarker(WinHandle mutex) : mutex_(std::move(mutex)) {}
  WinHandle mutex_;
#endif
  friend Result<RunningMarker> hold_running_marker();
};

// Once, at the start of the program; the result lives until it ends.
Result<RunningMarker> hold_running_marker();

} // namespace morvelle::platform
