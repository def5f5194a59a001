#include "platform/end_requests.hpp"

#include <array>
#include <atomic>
#include <csignal>

namespace morvelle::platform {

namespace {

constexpr std::array kEndSignals{SIGTERM, SIGINT, SIGHUP};

// One flag per signal; a handler may do nothing but store to a lock-free atomic.
std::array<std::atomic<bool>, kEndSignals.size()> g_requested{};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void note_end_signal(int signal_number) {
  for (std::size_t i = 0; i < kEndSignals.size(); ++i)
    if (kEndSignals[i] == signal_number) g_requested[i].store(true, std::memory_order_relaxed);
}

void set_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls (waits for children, pipe writes) go on as if nothing happened.
  action.sa_flags = SA_RESTART;
  (void)sigaction(signal_number, &action, nullptr);
}

} // namespace

void watch_end_requests() {
  for (const int signal_number : kEndSignals)
    set_handler(signal_number, note_end_signal);
}

bool take_end_request() {
  bool any = false;
  for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
    if (!g_requested[i].exchange(false, std::memory_order_relaxed)) continue;
    set_handler(kEndSignals[i], SIG_DFL);
    any = true;
  }
  return any;
}

void end_requests_done() {}

} // namespace morvelle::platform
