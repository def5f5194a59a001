/*
 * Implements FileClaim on POSIX with flock on a descriptor that only this object owns. take opens
 * or creates the lock file, locks it without blocking, then checks that the path still names the
 * locked file. That check matters because a holder unlinks the file in remove_and_release before
 * closing it. Moves pass the descriptor over and leave -1 behind, the value held() and release()
 * test.
 */
#include "platform/file_claim.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace morvelle::platform {

namespace {

constexpr mode_t kLockFileMode = 0644;

// Whether `path` still names the file open as `fd` (its holder removes it when done).
bool still_named(int fd, const std::filesystem::path& path) {
  struct stat open_file {};
  struct stat named {};
  // Uses lstat, not stat, so a link later placed at the path never matches the open file.
  if (::fstat(fd, &open_file) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

} // namespace

FileClaim::FileClaim(FileClaim&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

FileClaim& FileClaim::operator=(FileClaim&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileClaim::~FileClaim() { release(); }

bool FileClaim::held() const { return fd_ >= 0; }

void FileClaim::release() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<std::optional<FileClaim>> FileClaim::take(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode);
  if (fd < 0) return fail(system_error_text(errno));
  FileClaim claim;
  claim.path_ = path;
  claim.fd_ = fd;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<FileClaim>();
    return fail(system_error_text(errno));
  }
  // A lock won on a file its holder has just unlinked guards a name nobody sees, so it counts as
  // not taken; the claim's destructor closes the descriptor.
  if (!still_named(fd, path)) return std::optional<FileClaim>();
  return std::optional<FileClaim>(std::move(claim));
}

void FileClaim::remove_and_release() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  release();
}

} // namespace morvelle::platform
