#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace morvelle::synctest {

// How a set of measurements spreads.
struct Distribution {
  std::size_t count = 0;
  double min = 0.0;
  double median = 0.0; // the mean of the two middle values for an even count
  double p95 = 0.0;    // nearest rank: the smallest value with at least 95 % of all at or below it
  double max = 0.0;
};

// None for no values.
std::optional<Distribution> distribution(std::vector<double> values);

} // namespace morvelle::synctest
