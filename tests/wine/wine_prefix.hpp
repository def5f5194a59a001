#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "support/child_run.hpp"

namespace morvelle::test {

// The Windows build (tools/build-windows.sh): MORVELLE_WINDOWS_BUILD, else build-windows/ in the
// source tree.
std::filesystem::path windows_build_dir();

// The Windows path under which Wine shows a Linux path (drive Z: is the Linux root).
std::string windows_path(const std::filesystem::path& path);

// The tests' own Wine prefix in the Windows build folder, made on first use (a minute or so):
// the user's Documents a folder of the prefix rather than a link into the Linux home, and DejaVu
// Sans installed under the Segoe UI file names, so the program's own font path is the one
// exercised. Whatever runs in the prefix is ended when the object goes.
class WinePrefix {
public:
  WinePrefix();
  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  const std::filesystem::path& path() const { return path_; }
  // The user's profile folder (C:\users\<name>) as a Linux path.
  const std::filesystem::path& profile() const { return profile_; }
  // The environment a program in the prefix runs with; Direct3D 12 is off, so wgpu takes Vulkan,
  // which Wine hands to the host's (Wine's vkd3d device fails to open on lavapipe). Microsoft's
  // C++ runtime DLLs load only from beside the program, as on a clean PC.
  EnvChanges env() const;
  // Waits until every process of the prefix has ended (the wine server ends last).
  bool wait_until_idle(std::chrono::seconds timeout) const;

private:
  void prepare();

  std::filesystem::path path_;
  std::filesystem::path profile_;
  std::string failure_;
};

} // namespace morvelle::test
