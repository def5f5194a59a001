#pragma once

#include <ctime>
#include <string>

namespace morvelle {

// Formats `t` in local time with a strftime pattern.
std::string format_local_time(const char* pattern, std::time_t t);
std::string format_local_now(const char* pattern);

} // namespace morvelle
