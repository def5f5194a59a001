#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/new_file.hpp"
#include "support/temp_dir.hpp"

namespace morvelle::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEarlierBytes = "what an earlier recording wrote";

// A name nobody has is created empty; a name that is had, by a file or a folder, is left exactly
// as it was; a folder that is missing is a failure. (A C runtime that ignores the exclusive letter
// of fopen's mode truncates the existing file and calls it created.)
TEST(NewFile, CreatesOnlyWhatIsNotThere) {
  const struct Case {
    const char* what;
    void (*prepare)(const fs::path& path);
    Creation expected;
  } cases[] = {
      {"a new name", [](const fs::path&) {}, Creation::Created},
      {"an existing file", [](const fs::path& path) { test::write_file(path, kEarlierBytes); }, Creation::Taken},
      {"an existing empty file", [](const fs::path& path) { test::write_file(path, ""); }, Creation::Taken},
      {"an existing folder", [](const fs::path& path) { fs::create_directory(path); }, Creation::Taken},
      {"in a missing folder", [](const fs::path&) {}, Creation::Failed},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const bool missing_folder = c.expected == Creation::Failed;
    const fs::path path = missing_folder ? dir / "gone" / "x.partial.mp4" : dir / "x.partial.mp4";
    c.prepare(path);
    const auto before = fs::status(path).type();
    const std::string bytes = fs::is_regular_file(path) ? test::read_file(path) : std::string();

    EXPECT_EQ(create_new_file(path), c.expected) << c.what;
    switch (c.expected) {
    case Creation::Created:
      EXPECT_TRUE(fs::is_regular_file(path)) << c.what;
      EXPECT_EQ(fs::file_size(path), 0u) << c.what;
      break;
    case Creation::Taken:
      EXPECT_EQ(fs::status(path).type(), before) << c.what;
      if (fs::is_regular_file(path)) EXPECT_EQ(test::read_file(path), bytes) << c.what;
      break;
    case Creation::Failed: EXPECT_FALSE(fs::exists(path.parent_path())) << c.what; break;
    }
  }
}

#ifndef _WIN32
// A dangling link is a name that is had: it is never followed to create its target.
TEST(NewFile, NeverFollowsALink) {
  test::TempDir dir;
  const fs::path target = dir / "elsewhere.mp4";
  const fs::path link = dir / "x.partial.mp4";
  fs::create_symlink(target, link);
  EXPECT_EQ(create_new_file(link), Creation::Taken);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(link));
}
#endif

} // namespace
} // namespace morvelle::platform
