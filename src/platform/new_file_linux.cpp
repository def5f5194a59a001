#include "platform/new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace morvelle::platform {

namespace {
constexpr mode_t kFileMode = 0666;
} // namespace

Creation create_new_file(const std::filesystem::path& path) {
  // O_EXCL refuses any name that exists, a dangling link included.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) return errno == EEXIST ? Creation::Taken : Creation::Failed;
  ::close(fd);
  return Creation::Created;
}

} // namespace morvelle::platform
