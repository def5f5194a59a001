#include <gtest/gtest.h>

#include <vector>

#include "app/display_keepalive.hpp"
#include "app/fake_wake_requester.hpp"

namespace morvelle {
namespace {

using platform::WakeLevel;
using test::FakeWakeRequester;

TEST(DisplayKeepalive, LevelForEachWindowState) {
  const struct {
    bool in_view, recording;
    WakeLevel level;
  } cases[] = {
      {true, false, WakeLevel::Display},
      {true, true, WakeLevel::DisplayAndSystem},
      {false, true, WakeLevel::System}, // minimised while recording: the recording must not sleep
      {false, false, WakeLevel::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wake_level(c.in_view, c.recording), c.level) << c.in_view << c.recording;
}

// The desktop is asked only when the level changes, and let go at the end, once.
TEST(DisplayKeepalive, AsksOnChangeAndLetsGoAtTheEnd) {
  FakeWakeRequester::Log log;
  {
    DisplayKeepalive keepalive(std::make_unique<FakeWakeRequester>(log));
    for (int turn = 0; turn < 3; ++turn)
      keepalive.update(true, false);
    keepalive.update(true, true);
    keepalive.update(false, true);
    keepalive.update(false, true);
    keepalive.update(true, true);
    keepalive.end();
    EXPECT_TRUE(log.destroyed);
    keepalive.update(true, false);
  }
  EXPECT_EQ(log.levels, (std::vector<WakeLevel>{WakeLevel::Display, WakeLevel::DisplayAndSystem, WakeLevel::System,
                                                WakeLevel::DisplayAndSystem, WakeLevel::None}));

  // Ending without ever asking asks nothing; destruction ends.
  FakeWakeRequester::Log quiet;
  { DisplayKeepalive keepalive(std::make_unique<FakeWakeRequester>(quiet)); }
  EXPECT_TRUE(quiet.levels.empty());
  EXPECT_TRUE(quiet.destroyed);

  DisplayKeepalive without(nullptr);
  without.update(true, true);
  without.end();
}

// A desktop that refuses is told about once on standard error; asking goes on.
TEST(DisplayKeepalive, ARefusalIsToldOnce) {
  FakeWakeRequester::Log log;
  log.refuse = true;
  testing::internal::CaptureStderr();
  {
    DisplayKeepalive keepalive(std::make_unique<FakeWakeRequester>(log));
    keepalive.update(true, false);
    keepalive.update(true, true);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Scherm aan houden mislukt: geweigerd\n");
  EXPECT_EQ(log.levels.size(), 3u);
}

} // namespace
} // namespace morvelle
