/*
 * Drives the program's window by screenshots. `wait_for_screen` polls captures until one has the
 * expected size and passes a check. `pick_matrix` clicks four menu items in order. After each
 * click it waits for the newly opened column's outline before it makes the next click.
 */
#include "screen_wait.hpp"

#include <gtest/gtest.h>

#include "screen_check.hpp"

namespace morvelle::test {

namespace {

// Every screenshot must have this size to count.
constexpr PixelSize kWindow{1280, 720};
// Outline of the menu's columns.
const Rgb kBarStroke{80, 140, 220};
// Outline of the matrix visual's controls.
const Rgb kMatrixStroke{0, 180, 80};

} // namespace

std::optional<RgbaImage> wait_for_screen(ProgramDriver& program, const std::filesystem::path& scratch, PixelSize size,
                                         const std::function<bool(const RgbaImage&)>& shows,
                                         std::chrono::milliseconds timeout) {
  std::optional<RgbaImage> shot;
  const bool shown = program.wait_until(
      [&] {
        shot = screenshot(program.window(), scratch);
        // A shot of another size is rejected before `shows` runs.
        return shot && shot->width == size.width && shot->height == size.height && shows(*shot);
      },
      timeout);
  // After a timeout the last shot is dropped, so a returned image has always passed the check.
  if (!shown) shot.reset();
  return shot;
}

bool click(ProgramDriver& program, const TracedItem& item) {
  // Centre truncated to int, e.g. x from 10 to 31 gives 20.
  return program.click(static_cast<int>((item.min.x + item.max.x) / 2),
                       static_cast<int>((item.min.y + item.max.y) / 2));
}

void pick_matrix(ProgramDriver& program, const GuiPlaces& places, const std::filesystem::path& scratch,
                 std::chrono::milliseconds click_timeout) {
  // Each step pairs the item clicked with the item whose outline must then appear.
  const struct {
    const TracedItem& target;
    const TracedItem& opens;
    const Rgb& stroke;
  } steps[] = {{places.visual_button, places.years_column, kBarStroke},
               {places.year_2026, places.groups_column, kBarStroke},
               {places.matrix_group, places.cards_column, kBarStroke},
               {places.start_dive, places.matrix_controls, kMatrixStroke}};
  for (const auto& step : steps) {
    // A failed ASSERT returns from this function, so later steps do not run.
    ASSERT_TRUE(click(program, step.target));
    ASSERT_TRUE(wait_for_screen(
        program, scratch, kWindow, [&](const RgbaImage& s) { return outline_shown(s, step.opens, step.stroke); },
        click_timeout))
        << "clicking \"" << step.target.text << "\" showed nothing new" << program.transcript();
  }
  // Leaves the pointer at (640, 240) in the 1280 x 720 window.
  ASSERT_TRUE(program.point_at(static_cast<int>(kWindow.width) / 2, static_cast<int>(kWindow.height) / 3));
}

} // namespace morvelle::test
