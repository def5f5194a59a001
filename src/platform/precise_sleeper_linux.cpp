#include "platform/precise_sleeper.hpp"

#include <thread>

namespace morvelle::platform {

// clock_nanosleep already wakes within microseconds; nothing to set up.
struct PreciseSleeper::Timer {};

PreciseSleeper::PreciseSleeper(bool) {}

PreciseSleeper::~PreciseSleeper() = default;

void PreciseSleeper::sleep_until(Instant deadline) { std::this_thread::sleep_until(deadline); }

} // namespace morvelle::platform
