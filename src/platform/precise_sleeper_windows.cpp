#include "platform/precise_sleeper.hpp"

#include <windows.h>

#include <timeapi.h>

#include <thread>

#include "platform/win_handle.hpp"

namespace morvelle::platform {

namespace {

// Windows 10 version 1803 and later; older headers lack the name.
constexpr DWORD kHighResolutionTimerFlag = 0x00000002;
constexpr UINT kRaisedPeriodMs = 1;
// SetWaitableTimer counts in 100-ns units; a negative due time is relative.
constexpr std::int64_t kNanosPerTimerUnit = 100;

} // namespace

struct PreciseSleeper::Timer {
  WinHandle handle;
  bool period_raised = false;
};

PreciseSleeper::PreciseSleeper(bool allow_high_resolution) : timer_(std::make_unique<Timer>()) {
  if (allow_high_resolution) {
    timer_->handle = WinHandle(CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimerFlag, TIMER_ALL_ACCESS));
    if (timer_->handle) {
      method_ = Method::HighResolutionTimer;
      return;
    }
  }
  // Older systems refuse the flag: a 1 ms system timer makes the ordinary timer nearly as good.
  timer_->period_raised = timeBeginPeriod(kRaisedPeriodMs) == TIMERR_NOERROR;
  timer_->handle = WinHandle(CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS));
  method_ = timer_->handle ? Method::RaisedTimerPeriod : Method::Standard;
}

PreciseSleeper::~PreciseSleeper() {
  if (timer_->period_raised) timeEndPeriod(kRaisedPeriodMs);
}

void PreciseSleeper::sleep_until(Instant deadline) {
  for (;;) {
    const Nanos left = deadline - MonoClock::now();
    if (left <= Nanos(0)) return;
    if (!timer_->handle) return std::this_thread::sleep_until(deadline);
    LARGE_INTEGER due;
    // Rounded up, so the timer never fires before the deadline.
    due.QuadPart = -((left.count() + kNanosPerTimerUnit - 1) / kNanosPerTimerUnit);
    if (!SetWaitableTimer(timer_->handle.get(), &due, 0, nullptr, nullptr, FALSE) ||
        WaitForSingleObject(timer_->handle.get(), INFINITE) != WAIT_OBJECT_0)
      return std::this_thread::sleep_until(deadline);
  }
}

} // namespace morvelle::platform
