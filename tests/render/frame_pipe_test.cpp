#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "platform/process.hpp"
#include "render/frame_pipe.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

constexpr std::size_t kFrameBytes = 96 * 1024; // more than a pipe holds, so writes must wait
constexpr int kFrames = 24;

std::vector<std::byte> frame_of(int number) {
  std::vector<std::byte> frame(kFrameBytes);
  for (std::size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<std::byte>((number * 7 + i) & 0xFF);
  return frame;
}

platform::Spawned start_shell(const std::string& script) {
  platform::ignore_broken_pipe_signal();
  platform::SpawnOptions options;
  options.stdin_pipe = true;
  auto spawned = platform::spawn("sh", {"-c", script}, options);
  EXPECT_TRUE(spawned && spawned->stdin_pipe);
  return std::move(*spawned);
}

// Every frame reaches the child, whole and in order, however the writes are cut.
TEST(FramePipe, HandsOverEveryFrameInOrder) {
  test::TempDir dir;
  const auto received = dir / "received";
  auto child = start_shell("cat > '" + received.string() + "'");
  FramePipe pipe(std::move(*child.stdin_pipe));
  std::vector<std::byte> expected;
  for (int n = 0; n < kFrames; ++n) {
    auto frame = frame_of(n);
    expected.insert(expected.end(), frame.begin(), frame.end());
    ASSERT_TRUE(pipe.push(std::move(frame)));
  }
  ASSERT_TRUE(pipe.finish());
  auto status = child.process.wait();
  ASSERT_TRUE(status && status->success());
  const std::string got = test::read_file(received);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin(),
                         [](char a, std::byte b) { return static_cast<std::byte>(a) == b; }));
}

// A child that stops reading makes the pushes fail instead of hanging them, and the pipe can
// still be closed and given up.
TEST(FramePipe, AChildThatStopsReadingFailsThePushes) {
  for (const bool drain : {true, false}) {
    SCOPED_TRACE(drain ? "finish" : "abandon");
    auto child = start_shell("head -c 1000 >/dev/null");
    FramePipe pipe(std::move(*child.stdin_pipe));
    bool refused = false;
    for (int n = 0; n < kFrames * 4 && !refused; ++n)
      refused = !pipe.push(frame_of(n));
    EXPECT_TRUE(refused);
    if (drain) {
      EXPECT_FALSE(pipe.finish());
    } else {
      pipe.abandon();
    }
    EXPECT_TRUE(child.process.wait());
  }
}

} // namespace
} // namespace morvelle
