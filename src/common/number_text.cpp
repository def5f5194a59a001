/*
 * Formats a double in fixed notation with to_chars, which ignores the locale.
 */
#include "common/number_text.hpp"

#include <charconv>

namespace morvelle {

std::string fixed_text(double value, int decimals) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, decimals);
  // A result longer than 64 characters fails and yields "?". For example, 1e70 needs 71 digits
  // before the point.
  if (written.ec != std::errc()) return "?";
  return std::string(text, written.ptr);
}

} // namespace morvelle
