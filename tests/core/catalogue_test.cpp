/*
 * Table-driven checks of the catalogue's pure lookups: each row pairs an input with the label,
 * pixel size or successor the functions must return, and a failing row reports which input it was.
 */
#include <gtest/gtest.h>

#include "core/catalogue.hpp"

namespace morvelle {
namespace {

TEST(Catalogue, DisplayLabels) {
  const struct {
    std::uint32_t visual;
    const char* label;
  } rows[] = {{0, "2026 · Fractal № One"},   {1, "2026 · Fractal № One"}, {2, "2026 · Fractal № Two"},
              {3, "2026 · Fractal № Three"}, {4, "2026 · Matrix № One"},  {5, "2026 · Matrix № One"},
              {6, "2026 · Fractal № One"}};
  // The expected labels repeat: visuals 0, 1 and 6 all expect Fractal № One, and 4 and 5 both
  // expect Matrix № One.
  for (const auto& row : rows)
    EXPECT_EQ(visual_display_label(row.visual), row.label) << row.visual;
}

TEST(Catalogue, ResolutionCycle) {
  const struct {
    RenderResolution r;
    const char* label;
    PixelSize size;
    RenderResolution next;
  } rows[] = {
      {RenderResolution::FullHd, "FullHD", {1920, 1080}, RenderResolution::Uhd4k},
      {RenderResolution::Uhd4k, "4K", {3840, 2160}, RenderResolution::TikTok},
      {RenderResolution::TikTok, "TikTok 9:16", {1080, 1920}, RenderResolution::FullHd},
  };
  // The three rows form a closed loop under next_resolution, TikTok going back to FullHd, and
  // TikTok's size is FullHD's with width and height swapped.
  for (const auto& row : rows) {
    EXPECT_EQ(resolution_label(row.r), row.label);
    EXPECT_EQ(resolution_size(row.r), row.size);
    EXPECT_EQ(next_resolution(row.r), row.next);
  }
}

} // namespace
} // namespace morvelle
