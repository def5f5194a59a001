#include <gtest/gtest.h>

#include <chrono>

#include "platform/precise_sleeper.hpp"

namespace morvelle {
namespace {

using namespace std::chrono_literals;
using Method = platform::PreciseSleeper::Method;

// A writer tick that woke early would write the next frame too soon.
TEST(PreciseSleeper, NeverWakesBeforeTheDeadline) {
  for (const bool allow_high_resolution : {true, false}) {
    platform::PreciseSleeper sleeper(allow_high_resolution);
    SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(sleeper.method()));
#ifdef _WIN32
    // Windows' ordinary sleep wakes on the 15.6 ms system tick: either timer must replace it.
    EXPECT_EQ(sleeper.method(), allow_high_resolution ? Method::HighResolutionTimer : Method::RaisedTimerPeriod);
#else
    EXPECT_EQ(sleeper.method(), Method::Standard);
#endif
    for (const auto wait : {100us, 1700us, 16667us}) {
      const Instant deadline = MonoClock::now() + wait;
      sleeper.sleep_until(deadline);
      EXPECT_GE(MonoClock::now(), deadline) << "waited " << wait.count() << " us";
    }
  }
}

} // namespace
} // namespace morvelle
