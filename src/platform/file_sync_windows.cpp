#include "platform/file_sync.hpp"

#include <windows.h>

#include "platform/win_error.hpp"
#include "platform/win_handle.hpp"

namespace morvelle::platform {

Status sync_file(const std::filesystem::path& path) {
  // Flushing needs write access; sharing everything leaves the file's writer undisturbed.
  WinHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(win_error_text(GetLastError()));
  if (!FlushFileBuffers(file.get())) return fail(win_error_text(GetLastError()));
  return {};
}

// NTFS writes folder entries through its journal.
Status sync_folder(const std::filesystem::path&) { return {}; }

} // namespace morvelle::platform
