#include "platform/file_claim.hpp"

#include <windows.h>

#include <utility>

#include "platform/win_error.hpp"

namespace morvelle::platform {

namespace {

// The claim locks the file's first byte; nobody reads or writes it.
constexpr DWORD kLockedBytes = 1;

} // namespace

FileClaim::FileClaim(FileClaim&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, nullptr)) {}

FileClaim& FileClaim::operator=(FileClaim&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

FileClaim::~FileClaim() { release(); }

bool FileClaim::held() const { return handle_ != nullptr; }

void FileClaim::release() {
  if (handle_ != nullptr) CloseHandle(std::exchange(handle_, nullptr));
}

Result<std::optional<FileClaim>> FileClaim::take(const std::filesystem::path& path) {
  // Not inheritable, so no child keeps the claim alive; sharing delete lets the holder remove it,
  // and the holder needs the right to delete to do so.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A lock file its holder is removing right now cannot be opened; that holder is done with it.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_DELETE_PENDING) return std::optional<FileClaim>();
    return fail(win_error_text(error));
  }
  FileClaim claim;
  claim.path_ = path;
  claim.handle_ = handle;
  OVERLAPPED at{};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockedBytes, 0, &at)) {
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return std::optional<FileClaim>();
    return fail(win_error_text(error));
  }
  return std::optional<FileClaim>(std::move(claim));
}

void FileClaim::remove_and_release() {
  if (handle_ == nullptr) return;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  (void)SetFileInformationByHandle(static_cast<HANDLE>(handle_), FileDispositionInfo, &disposition,
                                   sizeof(disposition));
  release();
}

} // namespace morvelle::platform
