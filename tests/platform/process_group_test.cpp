#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/child_run.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

// A child asked for its own process group leads it, out of reach of a Ctrl-C sent to the
// program's group; any other child stays in the program's group.
TEST(ProcessGroup, AChildGetsAGroupOfItsOwnOnlyWhenAsked) {
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "own group" : "inherited group");
    platform::SpawnOptions options;
    options.stdin_pipe = true; // the child runs until its input ends
    options.own_process_group = own;
    auto spawned = platform::spawn("cat", {}, options);
    ASSERT_TRUE(spawned) << spawned.error().to_string();
    const pid_t pid = spawned->process.pid();
    const pid_t group = getpgid(pid);
    spawned->stdin_pipe->close();
    const auto status = spawned->process.wait();
    ASSERT_TRUE(status) << status.error().to_string();
    EXPECT_TRUE(status->success()) << status->describe();
    if (own) {
      EXPECT_EQ(group, pid);
    } else {
      EXPECT_EQ(group, getpgrp());
    }
  }
}

// A writer blocked on a pipe whose reader never reads is freed either way the program ends it:
// killing a child that leads its group ends what it started too (the shell's `sleep` holds the
// pipe), so the write fails; a cancel ends the write while the reader still lives.
TEST(ProcessGroup, AWriteBlockedOnAChildThatNeverReadsIsEnded) {
  platform::ignore_broken_pipe_signal();
  const struct {
    const char* name;
    bool kill_first;
    const char* error;
  } cases[] = {
      {"the group is killed", true, "Broken pipe"},
      {"the write is cancelled", false, platform::kPipeWriteCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SpawnOptions options;
    options.stdin_pipe = true;
    options.own_process_group = true;
    // The shell waits for its `sleep`, which holds the pipe and reads nothing.
    auto spawned = platform::spawn("sh", {"-c", "sleep 600; true"}, options);
    ASSERT_TRUE(spawned) << spawned.error().to_string();
    const pid_t shell = spawned->process.pid();
    const auto children = "/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children";
    ASSERT_TRUE(test::eventually([&] { return !test::read_file(children).empty(); }, std::chrono::seconds(60)))
        << "the shell started its sleep";
    platform::PipeCancel cancel = spawned->stdin_pipe->canceller();
    std::promise<Status> written;
    auto result = written.get_future();
    std::thread writer([&] {
      const std::vector<std::byte> more_than_the_pipe_holds(std::size_t{4} << 20);
      written.set_value(spawned->stdin_pipe->write_all(more_than_the_pipe_holds));
    });
    if (c.kill_first) {
      spawned->process.kill();
    } else {
      cancel.cancel();
    }
    const Status status = result.get();
    writer.join();
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().to_string().find(c.error), std::string::npos) << status.error().to_string();
    spawned->process.kill();
    (void)spawned->process.wait();
  }
}

} // namespace
} // namespace morvelle
