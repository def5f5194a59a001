#include "platform/end_requests.hpp"

#include <windows.h>

#include <array>
#include <atomic>

namespace morvelle::platform {

namespace {

// Logoff and shutdown never come as console events to a process that loads user32 (every one of
// ours does): the window hears of those.
constexpr std::array<DWORD, 3> kEvents{CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT};
// Windows ends the process this long after a close event at the latest; the handler gives up a
// little before, so the process still ends in order.
constexpr DWORD kCloseWaitMs = 4500;

std::array<std::atomic<bool>, kEvents.size()> g_requested{};
// Set by take_end_request: a second event of a kind already seen goes to the default handler.
std::array<std::atomic<bool>, kEvents.size()> g_seen{};
HANDLE g_done = nullptr;

BOOL WINAPI note_console_event(DWORD event) {
  for (std::size_t i = 0; i < kEvents.size(); ++i) {
    if (kEvents[i] != event) continue;
    if (g_seen[i].load()) return FALSE;
    g_requested[i].store(true);
    // Closing the console ends the process when this returns: wait for the work to be saved.
    if (event == CTRL_CLOSE_EVENT && g_done != nullptr) (void)WaitForSingleObject(g_done, kCloseWaitMs);
    return TRUE;
  }
  return FALSE;
}

} // namespace

void watch_end_requests() {
  // A windowed program has no console (GetConsoleCP fails then), so no console event can come.
  if (GetConsoleCP() == 0) return;
  if (g_done == nullptr) g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  (void)SetConsoleCtrlHandler(note_console_event, TRUE);
}

bool take_end_request() {
  bool any = false;
  for (std::size_t i = 0; i < kEvents.size(); ++i) {
    if (!g_requested[i].exchange(false)) continue;
    g_seen[i].store(true);
    any = true;
  }
  return any;
}

void end_requests_done() {
  if (g_done != nullptr) (void)SetEvent(g_done);
}

} // namespace morvelle::platform
