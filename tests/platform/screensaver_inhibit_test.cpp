#include <gtest/gtest.h>

#include "platform/screensaver_inhibit.hpp"
#include "support/session_bus.hpp"

namespace morvelle {
namespace {

using namespace std::chrono_literals;
using platform::WakeLevel;

constexpr auto kBusWait = 60s;
const std::string kInhibit = "Inhibit Morvelle (Muziekvisuals in beeld) -> ";

// Against a private session bus with a screen saver on it: the display levels inhibit, the others
// let go, a change that keeps the display asks nothing, and the end lets go of a running inhibit.
TEST(ScreenSaverInhibit, InhibitsWhileTheDisplayIsWanted) {
  test::SessionBus bus;
  ASSERT_TRUE(bus.ok());
  test::FakeScreenSaver saver(bus);
  ASSERT_TRUE(saver.ok());
  auto inhibit = platform::open_screensaver_inhibit(bus.address());

  ASSERT_TRUE(inhibit->request(WakeLevel::Display));
  ASSERT_TRUE(saver.wait_for_calls({kInhibit + "1"}, kBusWait)) << testing::PrintToString(saver.calls());
  ASSERT_TRUE(inhibit->request(WakeLevel::DisplayAndSystem));
  ASSERT_TRUE(inhibit->request(WakeLevel::System));
  ASSERT_TRUE(saver.wait_for_calls({kInhibit + "1", "UnInhibit 1"}, kBusWait)) << testing::PrintToString(saver.calls());
  ASSERT_TRUE(inhibit->request(WakeLevel::None));
  ASSERT_TRUE(inhibit->request(WakeLevel::DisplayAndSystem));
  ASSERT_TRUE(saver.wait_for_calls({kInhibit + "1", "UnInhibit 1", kInhibit + "2"}, kBusWait))
      << testing::PrintToString(saver.calls());
  inhibit.reset();
  EXPECT_EQ(saver.calls(), (std::vector<std::string>{kInhibit + "1", "UnInhibit 1", kInhibit + "2", "UnInhibit 2"}));
}

// Where nobody answers, requests and the end go by quietly and hold up nothing.
TEST(ScreenSaverInhibit, WithoutABusOrServiceNothingHappens) {
  test::SessionBus bus;
  ASSERT_TRUE(bus.ok());
  const std::optional<std::string> addresses[] = {bus.address(), "unix:path=/nonexistent/morvelle-bus", std::nullopt};
  for (const auto& address : addresses) {
    auto inhibit = platform::open_screensaver_inhibit(address);
    for (const WakeLevel level : {WakeLevel::Display, WakeLevel::None, WakeLevel::DisplayAndSystem})
      EXPECT_TRUE(inhibit->request(level)) << address.value_or("(none)");
  }
  // The bus is still there for a screen saver that comes later.
  test::FakeScreenSaver saver(bus);
  EXPECT_TRUE(saver.ok());
  EXPECT_TRUE(saver.calls().empty());
}

} // namespace
} // namespace morvelle
