#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/file_claim.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace morvelle::platform {
namespace {

std::filesystem::path test_program(const std::string& name) {
#ifdef _WIN32
  return std::filesystem::path(MORVELLE_BINARY_DIR) / "test-programs" / (name + ".exe");
#else
  return std::filesystem::path(MORVELLE_BINARY_DIR) / "test-programs" / name;
#endif
}

std::optional<FileClaim> take(const std::filesystem::path& path) {
  auto claim = FileClaim::take(path);
  EXPECT_TRUE(claim) << claim.error().to_string();
  return claim ? std::move(*claim) : std::nullopt;
}

TEST(FileClaim, OneHolderAtATime) {
  test::TempDir dir;
  const auto path = dir / "set.lock";
  auto first = take(path);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->held());
  // A second open of the same file, here as in another process, is refused while the first holds.
  EXPECT_FALSE(take(path));
  first.reset();
  auto second = take(path);
  ASSERT_TRUE(second);
  second->remove_and_release();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(second->held());
}

TEST(FileClaim, AChildDoesNotKeepItsParentsClaim) {
  test::TempDir dir;
  const auto path = dir / "set.lock";
  auto claim = take(path);
  ASSERT_TRUE(claim);
  SpawnOptions options;
  options.stdin_pipe = true;
  auto child = spawn(test_program("discard_input"), {}, options);
  ASSERT_TRUE(child) << child.error().to_string();
  // The child runs on (it waits for its input to end) while its parent lets go.
  claim.reset();
  EXPECT_TRUE(take(path));
  child->stdin_pipe.reset();
  const auto ended = child->process.wait();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->success());
}

} // namespace
} // namespace morvelle::platform
