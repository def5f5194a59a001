#pragma once

#include <filesystem>
#include <optional>

#include "common/error.hpp"

namespace morvelle::platform {

// An exclusive claim on a lock file, held until the object goes. It is taken by an open file of
// this object alone: a second claim on the same file fails, from this process or another, and it
// is never inherited by a child. The system drops it when the process ends, however it ends.
class FileClaim {
public:
  FileClaim() = default;
  FileClaim(FileClaim&& other) noexcept;
  FileClaim& operator=(FileClaim&& other) noexcept;
  FileClaim(const FileClaim&) = delete;
  FileClaim& operator=(const FileClaim&) = delete;
  ~FileClaim();

  // Creates `path` when missing (never following a link) and claims it without waiting. None
  // when someone else holds it, or when the file was removed by its holder meanwhile (that one
  // is done with it). The error is the system's text.
  static Result<std::optional<FileClaim>> take(const std::filesystem::path& path);

  // Removes the lock file while still holding it, then lets go.
  void remove_and_release();
  bool held() const;

private:
  void release();
  std::filesystem::path path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

} // namespace morvelle::platform
