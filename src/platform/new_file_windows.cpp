#include "platform/new_file.hpp"

#include <windows.h>

#include "platform/win_handle.hpp"

namespace morvelle::platform {

// The C runtime MinGW links (msvcrt.dll) does not know fopen's "x" letter and refuses the call on
// Windows (Wine's accepts it and truncates): the system's own exclusive creation is used instead.
Creation create_new_file(const std::filesystem::path& path) {
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    WinHandle created(handle);
    return Creation::Created;
  }
  const DWORD error = GetLastError();
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Creation::Taken : Creation::Failed;
}

} // namespace morvelle::platform
