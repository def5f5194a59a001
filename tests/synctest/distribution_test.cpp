/*
 * Checks distribution() on unsorted inputs: the count, min and max, the median (the mean of the
 * middle two for an even count) and p95 as the sorted value at rank ceil(0.95 × n).
 */
#include <gtest/gtest.h>

#include <vector>

#include "distribution.hpp"

namespace morvelle::synctest {
namespace {

TEST(Distribution, SpreadOfUnsortedValues) {
  const struct {
    const char* name;
    std::vector<double> values;
    double min, median, p95, max;
  } cases[] = {
      {"one value", {7.0}, 7.0, 7.0, 7.0, 7.0},
      {"odd count", {5.0, -1.0, 3.0}, -1.0, 3.0, 5.0, 5.0},
      {"even count: mean of the middle two", {4.0, 1.0, 2.0, 10.0}, 1.0, 3.0, 10.0, 10.0},
      // Rank ceil(0.95 x 20) = 19: the second largest of twenty.
      {"twenty values", {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 1, 10.5, 19, 20},
      // Rank ceil(0.95 x 21) = 20.
      {"twenty-one values", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}, 1, 11, 20, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases are given unsorted, so any ordering the figures need must happen inside
    // distribution().
    const auto d = distribution(c.values);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->count, c.values.size());
    EXPECT_DOUBLE_EQ(d->min, c.min);
    EXPECT_DOUBLE_EQ(d->median, c.median);
    EXPECT_DOUBLE_EQ(d->p95, c.p95);
    EXPECT_DOUBLE_EQ(d->max, c.max);
  }
  // No values gives an empty result rather than figures of nothing.
  EXPECT_FALSE(distribution({}));
}

} // namespace
} // namespace morvelle::synctest
