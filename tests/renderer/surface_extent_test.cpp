/*
 * Checks surface_extent, which clamps each side of the window size to the device limit on its own
 * and raises a zero side to one, so 11520x2160 becomes 8192x2160 and 0x9000 becomes 1x8192.
 */
#include <gtest/gtest.h>

#include "renderer/surface_extent.hpp"

namespace morvelle {
namespace {

TEST(SurfaceExtent, EachSideStaysWithinTheDevicesLimit) {
  constexpr std::uint32_t kLimit = 8192;
  const struct {
    PixelSize window;
    PixelSize surface;
  } rows[] = {
      {{1280, 720}, {1280, 720}}, {{8192, 8192}, {8192, 8192}},
      {{9000, 600}, {8192, 600}}, {{11520, 2160}, {8192, 2160}},
      {{600, 9000}, {600, 8192}}, {{20000, 20000}, {8192, 8192}},
      {{0, 0}, {1, 1}},           {{0, 9000}, {1, 8192}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(surface_extent(row.window, kLimit), row.surface) << row.window.width << "x" << row.window.height;
  EXPECT_EQ(surface_extent({100, 100}, 0), (PixelSize{1, 1})) << "a limit of 0 still allows one pixel";
}

} // namespace
} // namespace morvelle
