#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>
#include <string>

#include "app/window.hpp"
#include "support/child_run.hpp"
#include "support/x_server.hpp"

namespace morvelle {
namespace {

// The program's own window on screens where the scaled 1280 x 720 does not fit, through the real
// window system: the display's scale comes from the X server's resources as desktops set it.
TEST(MainWindow, FitsTheScreenAtItsScale) {
  const struct {
    int screen_width, screen_height;
    float scale;
  } cases[] = {{1366, 768, 1.0f}, {1920, 1080, 1.5f}, {1920, 1080, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.screen_width) + "x" + std::to_string(c.screen_height) + " at " +
                 std::to_string(c.scale));
    test::XServer x_server(c.screen_width, c.screen_height);
    ASSERT_TRUE(x_server.ok());
    const std::string dpi = "Xft.dpi:\t" + std::to_string(std::lround(96.0f * c.scale)) + "\n";
    ASSERT_EQ(
        test::run_child("xprop", {"-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", dpi}).exit_code,
        0);
    auto system = WindowSystem::open();
    ASSERT_TRUE(system) << system.error().to_string();
    auto window = create_main_window();
    ASSERT_TRUE(window) << window.error().to_string();
    int x = 0, y = 0, width = 0, height = 0;
    glfwGetWindowPos(window->get(), &x, &y);
    glfwGetWindowSize(window->get(), &width, &height);
    EXPECT_LE(width, c.screen_width * 0.9);
    EXPECT_LE(height, c.screen_height * 0.9);
    EXPECT_NEAR(double(width) / height, 16.0 / 9.0, 0.002);
    EXPECT_LE(std::abs((c.screen_width - width) / 2 - x), 1) << "centred";
    EXPECT_LE(std::abs((c.screen_height - height) / 2 - y), 1) << "centred";
    // Where it fits, the scaled size itself.
    if (1280 * c.scale <= c.screen_width * 0.9 && 720 * c.scale <= c.screen_height * 0.9) {
      EXPECT_EQ(width, std::lround(1280 * c.scale));
      EXPECT_EQ(height, std::lround(720 * c.scale));
    }
  }
}

} // namespace
} // namespace morvelle
