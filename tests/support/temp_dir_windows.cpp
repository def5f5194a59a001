/*
 * Windows versions of the test helpers for temporary folders, environment variables and whole-file
 * reads and writes.
 */
#include "support/temp_dir.hpp"

#include <windows.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/win_error.hpp"

namespace morvelle::test {

TempDir::TempDir() {
  std::random_device random;
  // create_directory reports false for a name that already exists, so only a folder made here is
  // taken. After 100 clashes or errors it gives up and throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("morvelle-test-" + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

// The program reads its environment through the wide Windows API, so tests set it there too.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  const std::wstring wide = platform::widen(name_);
  // Asked with no buffer, the call returns the size needed including the terminator, and the
  // second call returns the length without it, which resize trims to. If the variable is unset,
  // old_ stays empty and the destructor deletes it.
  const DWORD needed = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (needed > 0) {
    std::wstring old(needed, L'\0');
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), old.data(), needed);
    old.resize(n);
    old_ = platform::narrow(old);
  }
  // A null value deletes the variable.
  SetEnvironmentVariableW(wide.c_str(), value ? platform::widen(*value).c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() {
  SetEnvironmentVariableW(platform::widen(name_).c_str(), old_ ? platform::widen(*old_).c_str() : nullptr);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The executable flag is ignored here. Parent folders are created first, and any existing file is
// overwritten.
void write_file(const std::filesystem::path& path, const std::string& content, bool) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

} // namespace morvelle::test
