/*
 * Finds the running executable's path with GetModuleFileNameW, growing the buffer until the path
 * fits.
 */
#include "platform/exe_path.hpp"

#include <windows.h>

#include <string>

#include "platform/win_error.hpp"

namespace morvelle::platform {

Result<std::filesystem::path> current_exe_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(win_error_text(GetLastError()));
    // A return equal to the buffer size means the path was cut short, so the buffer doubles: 260,
    // then 520, then 1040.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

} // namespace morvelle::platform
