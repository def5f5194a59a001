#include <gtest/gtest.h>

#include <windows.h>

#include "platform/wake_request.hpp"

namespace morvelle {
namespace {

using platform::WakeLevel;

// The thread's execution state as the system holds it. Asking with ES_CONTINUOUS alone returns the
// state before and clears it.
EXECUTION_STATE take_state() { return SetThreadExecutionState(ES_CONTINUOUS); }

// Each level becomes the continuous execution state of the thread; the end clears it.
TEST(WakeRequest, EachLevelIsTheThreadsContinuousState) {
  const struct {
    WakeLevel level;
    EXECUTION_STATE state;
  } cases[] = {
      {WakeLevel::Display, ES_CONTINUOUS | ES_DISPLAY_REQUIRED},
      {WakeLevel::DisplayAndSystem, ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED},
      {WakeLevel::System, ES_CONTINUOUS | ES_SYSTEM_REQUIRED},
      {WakeLevel::None, ES_CONTINUOUS},
  };
  for (const auto& c : cases) {
    auto requester = platform::open_wake_requester();
    ASSERT_TRUE(requester->request(c.level));
    EXPECT_EQ(take_state(), c.state) << static_cast<int>(c.level);
    ASSERT_TRUE(requester->request(c.level));
    requester.reset();
    EXPECT_EQ(take_state(), ES_CONTINUOUS) << static_cast<int>(c.level);
  }
}

} // namespace
} // namespace morvelle
