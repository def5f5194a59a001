/*
 * Checks that letterbox_rect fits the render image into the window at its own aspect and gives the
 * rectangle in clip coordinates.
 */
#include <gtest/gtest.h>

#include "renderer/letterbox.hpp"

namespace morvelle {
namespace {

TEST(Letterbox, RectangleForWindowAndRenderSize) {
  // For example, a 1080x1920 render in a 1920x1080 window keeps the full height and
  // (1080/1920)/(1920/1080) = 0.31640625 of the width. Equal aspects fill the window, and so does
  // a zero render size.
  const struct {
    PixelSize window;
    PixelSize render;
    BlitUniforms rect;
  } cases[] = {
      {{1280, 720}, {1920, 1080}, {{-1.0f, -1.0f, 1.0f, 1.0f}}},
      {{1920, 1080}, {1080, 1920}, {{-0.31640625f, -1.0f, 0.31640625f, 1.0f}}},
      {{800, 1000}, {1920, 1080}, {{-1.0f, -0.45f, 1.0f, 0.45f}}},
      {{1920, 1200}, {3840, 2160}, {{-1.0f, -0.9f, 1.0f, 0.9f}}},
      {{0, 0}, {1920, 1080}, {{-1.0f, -0.5625f, 1.0f, 0.5625f}}},
      {{1920, 1080}, {3840, 2160}, {{-1.0f, -1.0f, 1.0f, 1.0f}}},
      {{500, 500}, {0, 0}, {{-1.0f, -1.0f, 1.0f, 1.0f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.window.width) + "x" + std::to_string(c.window.height) + " / " +
                 std::to_string(c.render.width) + "x" + std::to_string(c.render.height));
    const BlitUniforms got = letterbox_rect(c.window, c.render);
    for (int i = 0; i < 4; ++i)
      EXPECT_FLOAT_EQ(got.viewport[i], c.rect.viewport[i]) << i;
  }
}

} // namespace
} // namespace morvelle
