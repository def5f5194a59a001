#include "platform/file_sync.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace morvelle::platform {

namespace {

Status sync_opened(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));
  // A descriptor opened for reading flushes the file's pages all the same.
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0) return fail(system_error_text(error));
  return {};
}

} // namespace

Status sync_file(const std::filesystem::path& path) { return sync_opened(path, 0); }

Status sync_folder(const std::filesystem::path& folder) { return sync_opened(folder, O_DIRECTORY); }

} // namespace morvelle::platform
