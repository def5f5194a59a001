#include <gtest/gtest.h>

#include "app/window_placement.hpp"

namespace morvelle {
namespace {

// Screens as laptops and desktops have them: the work area is the monitor less its task bar, and
// Windows' frame grows with the scale.
TEST(WindowPlacement, TheFirstWindowFitsTheWorkAreaAtSixteenToNine) {
  const struct {
    const char* screen;
    ScreenRect work_area;
    float scale;
    FrameExtents frame;
    WindowPlacement expected;
  } cases[] = {
      {"1920x1080 at 100 %", {0, 0, 1920, 1040}, 1.0f, {8, 31, 8, 8}, {1280, 720, 320, 171, 640, 360}},
      {"1366x768 laptop", {0, 0, 1366, 728}, 1.0f, {8, 31, 8, 8}, {1095, 616, 135, 67, 640, 360}},
      {"1920x1080 at 150 %", {0, 0, 1920, 1032}, 1.5f, {12, 45, 12, 12}, {1548, 871, 186, 97, 960, 540}},
      {"3840x2160 at 200 %", {0, 0, 3840, 2080}, 2.0f, {16, 62, 16, 16}, {2560, 1440, 640, 343, 1280, 720}},
      {"second monitor, task bar on the left", {1968, 0, 1872, 1080}, 1.0f, {}, {1280, 720, 2264, 180, 640, 360}},
      {"800x600", {0, 0, 800, 560}, 1.0f, {}, {720, 405, 40, 77, 640, 360}},
      // Smaller than the scaled minimum: the minimum gives way.
      {"1024x768 at 150 %", {0, 0, 1024, 728}, 1.5f, {}, {921, 518, 51, 105, 921, 518}},
      // The window system could not tell: the scaled size where the window system puts it.
      {"no work area", {}, 1.25f, {}, {1600, 900, std::nullopt, std::nullopt, 800, 450}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    const WindowPlacement p = first_window_placement(c.work_area, c.scale, c.frame);
    EXPECT_EQ(p, c.expected) << p.width << "x" << p.height << " at " << p.x.value_or(-1) << "," << p.y.value_or(-1)
                             << " min " << p.min_width << "x" << p.min_height;
    if (c.work_area.width == 0) continue;
    // The frame stays inside the work area, within the share it may cover.
    EXPECT_LE(p.width + c.frame.left + c.frame.right, c.work_area.width * kMaxWorkAreaShare);
    EXPECT_LE(p.height + c.frame.top + c.frame.bottom, c.work_area.height * kMaxWorkAreaShare);
    EXPECT_GE(*p.x - c.frame.left, c.work_area.x);
    EXPECT_GE(*p.y - c.frame.top, c.work_area.y);
    EXPECT_NEAR(static_cast<double>(p.width) / p.height, 16.0 / 9.0, 0.002);
  }
}

} // namespace
} // namespace morvelle
