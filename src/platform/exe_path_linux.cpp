/*
 * Finds the running executable by reading the /proc/self/exe link; a failure becomes the system's
 * message followed by its error number.
 */
#include "platform/exe_path.hpp"

#include <cerrno>
#include <system_error>

namespace morvelle::platform {

Result<std::filesystem::path> current_exe_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return path;
}

} // namespace morvelle::platform
