/*
 * Mounts a size-limited tmpfs in a mount namespace private to this process. It can then pad that
 * file system with a ballast file until only a given number of bytes stay free.
 */
#include "support/small_disk.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvelle::test {

namespace {
constexpr int kFillAttempts = 50;
}

SmallDisk::SmallDisk(const std::filesystem::path& where, const char* size) : where_(where) {
  std::filesystem::create_directories(where_);
  if (::unshare(CLONE_NEWNS) != 0) {
    fail_with("unshare");
  } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    fail_with("private /");
  } else if (::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, (std::string("size=") + size).c_str()) !=
             0) {
    fail_with("mount");
  } else {
    mounted_ = true;
  }
}

SmallDisk::~SmallDisk() {
  // If the plain unmount fails, for example while a file is still open, the mount is detached
  // lazily instead.
  if (mounted_ && ::umount2(where_.c_str(), 0) != 0) ::umount2(where_.c_str(), MNT_DETACH);
}

bool SmallDisk::fill_leaving(std::uint64_t left) {
  const int fd = ::open((where_ / "ballast").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool filled = false;
  for (int attempt = 0; attempt < kFillAttempts && !filled; ++attempt) {
    const std::uint64_t free = std::filesystem::space(where_).available;
    struct stat held {};
    if (free <= left) {
      filled = true;
    } else if (::fstat(fd, &held) == 0) {
      // Grows the ballast at its current end by the surplus: 3 MiB available with left at 1 MiB
      // adds 2 MiB. A failed allocation leaves filled false, so the next round measures the free
      // space again.
      filled = ::posix_fallocate(fd, held.st_size, static_cast<off_t>(free - left)) == 0;
    }
  }
  ::close(fd);
  return filled;
}

// Must be called straight after the failing call, before anything else can change errno.
void SmallDisk::fail_with(const char* step) { why_not_ = std::string(step) + ": " + std::strerror(errno); }

} // namespace morvelle::test
