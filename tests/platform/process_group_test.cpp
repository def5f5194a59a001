#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/process.hpp"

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

} // namespace
} // namespace morvelle
