#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace morvelle::test {

// A small file system of its own at `where` (a tmpfs of `size`, such as "4m"), in a mount
// namespace of this test process only, so that it goes away with the process however the test
// ends. Needs the right to mount; mounted() tells whether it got it. Linux only.
class SmallDisk {
public:
  SmallDisk(const std::filesystem::path& where, const char* size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

  // Fills the file system up to `left` free bytes with a file of its own, "ballast". A writer
  // that keeps writing meanwhile may take what was measured a moment ago, so it measures again.
  bool fill_leaving(std::uint64_t left);

private:
  void fail_with(const char* step);

  std::filesystem::path where_;
  bool mounted_ = false;
  std::string why_not_;
};

} // namespace morvelle::test
