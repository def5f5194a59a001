/*
 * Formats a time in the local time zone with strftime, through each platform's reentrant localtime
 * variant.
 */
#include "common/local_time.hpp"

#include <array>

namespace morvelle {

std::string format_local_time(const char* pattern, std::time_t t) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  std::array<char, 128> buffer{};
  // The output is limited to 128 bytes. strftime returns 0 when the result would not fit, which
  // gives an empty string.
  const auto n = std::strftime(buffer.data(), buffer.size(), pattern, &local);
  return std::string(buffer.data(), n);
}

std::string format_local_now(const char* pattern) { return format_local_time(pattern, std::time(nullptr)); }

} // namespace morvelle
