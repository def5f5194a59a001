#include "distribution.hpp"

#include <algorithm>
#include <cmath>

namespace morvelle::synctest {

std::optional<Distribution> distribution(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  Distribution d;
  d.count = n;
  d.min = values.front();
  d.max = values.back();
  d.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  // Rank ceil(0.95 n), counted from 1; in integers so that 0.95 n never rounds up past a whole.
  const std::size_t rank = (95 * n + 99) / 100;
  d.p95 = values[rank - 1];
  return d;
}

} // namespace morvelle::synctest
