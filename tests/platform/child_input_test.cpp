// A child never reads this program's own standard input: keys typed in its terminal, or a pipe
// it was started with, stay with the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace morvelle::platform {
namespace {

// Makes a pipe this process's standard input for the scope, with `text` waiting in it.
class PipedStandardInput {
public:
  explicit PipedStandardInput(const std::string& text) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    writer_ = fds[1];
  }
  ~PipedStandardInput() {
    ::close(writer_);
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

private:
  int saved_ = -1;
  int writer_ = -1;
};

TEST(ChildInput, AChildReadsNothingButWhatItIsGiven) {
  test::TempDir dir;
  const auto report = dir / "count.txt";
  PipedStandardInput keys("q\nq\nq\n");
  SpawnOptions options;
  options.stdout_target = OutputTarget::to_file(report);
  auto child = spawn(std::filesystem::path(MORVELLE_BINARY_DIR) / "test-programs" / "count_input", {}, options);
  ASSERT_TRUE(child) << child.error().to_string();
  const auto ended = child->process.wait();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(ended->success());
  std::string count;
  std::ifstream(report) >> count;
  EXPECT_EQ(count, "0");
}

TEST(ChildInput, AnOutputFileNeverFollowsALink) {
  test::TempDir dir;
  const auto target = dir / "someone-elses.txt";
  std::ofstream(target) << "precious";
  const auto log = dir / "child.log";
  std::filesystem::create_symlink(target, log);
  SpawnOptions options;
  options.stdout_target = OutputTarget::to_file(log);
  // Refused, not written through the link.
  EXPECT_FALSE(spawn(std::filesystem::path(MORVELLE_BINARY_DIR) / "test-programs" / "count_input", {}, options));
  std::string kept;
  std::ifstream(target) >> kept;
  EXPECT_EQ(kept, "precious");
}

} // namespace
} // namespace morvelle::platform
