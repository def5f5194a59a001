#pragma once

#include <string>

namespace morvelle {

// `value` with `decimals` digits after a point, whatever the locale ("12.3").
std::string fixed_text(double value, int decimals);

} // namespace morvelle
