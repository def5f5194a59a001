/*
 * Runs small helper programs from the build tree through platform::spawn. It checks that arguments
 * arrive unchanged, that stdout and stderr can go to files, that a standard-input pipe carries
 * every byte, and that the exit status is reported.
 */
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

namespace fs = std::filesystem;

fs::path test_program(const std::string& name) {
  // MORVELLE_BINARY_DIR comes from the build; the helpers sit in its test-programs folder.
  return fs::path(MORVELLE_BINARY_DIR) / "test-programs" / (name + ".exe");
}

std::string utf8(const fs::path& p) {
  const auto s = p.u8string();
  // The size is passed explicitly so every byte of the char8_t string is copied into the
  // std::string.
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// Arguments that need quoting reach a program whose own path has blanks, unchanged.
TEST(WindowsProcess, ArgumentsAndOutputsReachTheChild) {
  test::TempDir dir;
  const fs::path folder = dir.path() / fs::u8path("with blanks \xc3\xa9");
  fs::create_directories(folder);
  const fs::path program = folder / "echo args.exe";
  fs::copy_file(test_program("echo_args"), program);
  const fs::path received = folder / "got args.bin";

  // Each argument tests a quoting case: blanks, an embedded quote, a trailing backslash,
  // backslashes before a quote, an empty argument, and text that is not ASCII.
  const std::vector<std::string> args{"plain",          "two words", "quote\"inside",         "trailing\\",
                                      "a\\\\\"b c\\\\", "",          "Jos\xc3\xa9 \xc3\x85sa"};
  // The first argument names the file where echo_args writes what it received; the cases follow
  // it.
  std::vector<std::string> full{utf8(received)};
  full.insert(full.end(), args.begin(), args.end());

  platform::SpawnOptions options;
  options.stdout_target = platform::OutputTarget::to_file(folder / "out.txt");
  options.stderr_target = platform::OutputTarget::to_file(folder / "err.txt");
  auto spawned = platform::spawn(program, full, options);
  ASSERT_TRUE(spawned) << spawned.error().to_string();
  auto status = spawned->process.wait();
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_TRUE(status->exited);
  // 7 is the helper's own exit code, so this shows the real code is passed through and not just
  // success.
  EXPECT_EQ(status->code, 7);

  std::string expected;
  // The helper writes each argument it got followed by one NUL byte, so an empty argument shows up
  // as a lone NUL.
  for (const auto& a : args)
    expected += a + std::string(1, '\0');
  EXPECT_EQ(test::read_file(received), expected);
  EXPECT_NE(test::read_file(folder / "out.txt").find("to standard output"), std::string::npos);
  EXPECT_NE(test::read_file(folder / "err.txt").find("to standard error"), std::string::npos);
}

// Bytes written into the standard-input pipe arrive whole, and closing it ends the child's input.
TEST(WindowsProcess, StdinPipeCarriesEveryByte) {
  platform::SpawnOptions options;
  options.stdin_pipe = true;
  auto spawned = platform::spawn(test_program("discard_input"), {}, options);
  ASSERT_TRUE(spawned) << spawned.error().to_string();
  ASSERT_TRUE(spawned->stdin_pipe);
  // Four blocks of 3,000,001 bytes give 12,000,004 bytes, an odd total well beyond any single pipe
  // buffer.
  const std::vector<std::byte> block(3'000'001, std::byte{0x5a});
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(spawned->stdin_pipe->write_all(block));
  // Closing the pipe ends the child's input; the wait below relies on it.
  spawned->stdin_pipe->close();
  auto status = spawned->process.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

TEST(WindowsProcess, MissingProgramIsAnError) {
  test::TempDir dir;
  // No options are passed here; a program file that does not exist must give an error from spawn
  // itself.
  auto spawned = platform::spawn(dir.path() / "nothing here.exe", {});
  EXPECT_FALSE(spawned);
}

} // namespace
} // namespace morvelle
