/*
 * Wraps one kernel handle with single ownership: a move hands the handle over and nulls the
 * source, and destruction or move-assignment closes whatever is held.
 */
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <utility>

namespace morvelle::platform {

// Owns a kernel handle (event, timer). Move-only; closes it on destruction.
class WinHandle {
public:
  WinHandle() = default;
  // INVALID_HANDLE_VALUE is stored as null, so operator bool reports empty for both failure values
  // that Windows calls return.
  explicit WinHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  WinHandle(WinHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  WinHandle& operator=(WinHandle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  WinHandle(const WinHandle&) = delete;
  WinHandle& operator=(const WinHandle&) = delete;
  ~WinHandle() { close(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

private:
  void close() {
    if (handle_ != nullptr) CloseHandle(std::exchange(handle_, nullptr));
  }
  HANDLE handle_ = nullptr;
};

} // namespace morvelle::platform

#endif
