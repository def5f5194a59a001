#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "renderer/logo_texture.hpp"
#include "ui/ui_trace.hpp"

namespace morvelle::test {

using Rgb = std::array<int, 3>;

// A pixel rectangle [x0, x1) x [y0, y1).
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

PixelRect pixels_of(const TracedItem& item);

// The X server's picture of one window, decoded (ImageMagick's `import`).
std::optional<RgbaImage> screenshot(const std::string& window_id, const std::filesystem::path& scratch);

Rgb pixel(const RgbaImage& image, int x, int y);
bool near(Rgb a, Rgb b, int tolerance);

// Whether nearly every pixel row along the layer's left edge (corners left out) holds its
// one-point outline colour: a straight line of that exact colour at that place is no accident of
// the visual behind it.
bool outline_shown(const RgbaImage& image, const TracedItem& layer, Rgb stroke);

// Whether some pixel of `area` shows `colour` (text glyphs fully cover some pixels).
bool shows_colour(const RgbaImage& image, PixelRect area, Rgb colour, int tolerance);

// Pixels of `area` that are clearly blue: the controls' outline and buttons are, the matrix visual never is.
int bluish_pixels(const RgbaImage& image, PixelRect area);

// Pixels of `area` that are not pure black, leaving out those inside any of `skip`.
int non_black_pixels(const RgbaImage& image, PixelRect area, const std::vector<PixelRect>& skip = {});

} // namespace morvelle::test
