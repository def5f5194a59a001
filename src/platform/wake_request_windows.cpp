/*
 * Maps each wake level to a thread execution state and sets it with SetThreadExecutionState. The
 * requester keeps that state for the calling thread until another request replaces it or
 * destruction resets it.
 */
#include "platform/wake_request.hpp"

#include <windows.h>

#include "platform/win_error.hpp"

namespace morvelle::platform {

namespace {

EXECUTION_STATE execution_state(WakeLevel level) {
  switch (level) {
  case WakeLevel::None: return ES_CONTINUOUS;
  case WakeLevel::System: return ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
  case WakeLevel::Display: return ES_CONTINUOUS | ES_DISPLAY_REQUIRED;
  case WakeLevel::DisplayAndSystem: return ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED;
  }
  return ES_CONTINUOUS;
}

// The execution state of the thread that owns it; continuous until changed or released.
class ExecutionStateRequester final : public WakeRequester {
public:
  // Setting ES_CONTINUOUS alone drops any display or system requirement this thread still holds.
  ~ExecutionStateRequester() override { SetThreadExecutionState(ES_CONTINUOUS); }
  Status request(WakeLevel level) override {
    // The call returns zero only on failure, which is then reported with the system's error text.
    if (SetThreadExecutionState(execution_state(level)) == 0)
      return fail(Error("SetThreadExecutionState mislukt").with_cause(win_error_text(GetLastError())));
    return {};
  }
};

} // namespace

std::unique_ptr<WakeRequester> open_wake_requester() { return std::make_unique<ExecutionStateRequester>(); }

} // namespace morvelle::platform
