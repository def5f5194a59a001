/*
 * Words an errno value with the generic category's message, followed by the number as "(os error
 * N)".
 */
#include "common/error.hpp"

#include <system_error>

namespace morvelle {

std::string system_error_text(int errno_value) {
  return std::generic_category().message(errno_value) + " (os error " + std::to_string(errno_value) + ")";
}

} // namespace morvelle
