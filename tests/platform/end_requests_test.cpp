#include <gtest/gtest.h>

#include <csignal>

#include "platform/end_requests.hpp"

namespace morvelle {
namespace {

bool has_default_action(int signal_number) {
  struct sigaction current {};
  EXPECT_EQ(sigaction(signal_number, nullptr, &current), 0);
  return current.sa_handler == SIG_DFL;
}

// Each signal that ends a desktop program is noted once, not acted on; a kind that was taken goes
// back to the system's default so a second one ends the program at once, while the other kinds
// keep being noted.
TEST(EndRequests, EachSignalIsNotedOnceThenEndsTheProgramNextTime) {
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (const int taken : signals) {
    SCOPED_TRACE(strsignal(taken));
    platform::watch_end_requests();
    EXPECT_FALSE(platform::take_end_request()) << "nothing came yet";
    ASSERT_EQ(std::raise(taken), 0);
    EXPECT_TRUE(platform::take_end_request());
    EXPECT_FALSE(platform::take_end_request()) << "taken once";
    for (const int other : signals)
      EXPECT_EQ(has_default_action(other), other == taken) << strsignal(other);
  }
  for (const int signal_number : signals)
    std::signal(signal_number, SIG_DFL);
}

} // namespace
} // namespace morvelle
