/*
 * Helpers that check a screenshot of the program's window: `screenshot` grabs and decodes the
 * window image, and the checks read pixels through `pixel` and compare colours with `near`.
 * `pixels_of` maps a traced item's float bounds onto the pixel rectangle it covers. Every area
 * check clamps its rectangle to the image first, so a rectangle partly or wholly outside the
 * picture just scans fewer pixels, or none.
 */
#include "screen_check.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "support/child_run.hpp"
#include "support/temp_dir.hpp"

namespace morvelle::test {

namespace {

// Rows beyond a rounded corner's radius whose outline may still be blended.
constexpr int kCornerSlack = 2;
// Share of edge rows that must show the outline.
constexpr double kOutlineShare = 0.9;
// Per-channel difference still counted as the outline colour.
constexpr int kOutlineTolerance = 3;
// How far blue must exceed both red and green for a pixel to count as bluish.
constexpr int kBluishMargin = 40;

// Clamps each edge to the image. A rectangle wholly outside ends with x0 == x1 or y0 == y1, so the
// loops run zero times.
PixelRect clamp(PixelRect r, const RgbaImage& image) {
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  return {std::clamp(r.x0, 0, w), std::clamp(r.y0, 0, h), std::clamp(r.x1, 0, w), std::clamp(r.y1, 0, h)};
}

} // namespace

// Floors the minimum and ceils the maximum so every touched pixel is covered, e.g. x from 10.4 to
// 20.2 gives [10, 21).
PixelRect pixels_of(const TracedItem& item) {
  return {static_cast<int>(std::floor(item.min.x)), static_cast<int>(std::floor(item.min.y)),
          static_cast<int>(std::ceil(item.max.x)), static_cast<int>(std::ceil(item.max.y))};
}

std::optional<RgbaImage> screenshot(const std::string& window_id, const std::filesystem::path& scratch) {
  const auto file = scratch / "window.png";
  // A failed `import` run gives no image.
  if (run_child("import", {"-window", window_id, file.string()}, {}, std::chrono::seconds(60)).exit_code != 0)
    return std::nullopt;
  const std::string bytes = read_file(file);
  auto image = decode_rgba(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  if (!image) return std::nullopt;
  return std::move(*image);
}

Rgb pixel(const RgbaImage& image, int x, int y) {
  // Row-major RGBA, four bytes per pixel, alpha dropped; in a 1280-wide image (2, 1) starts at
  // (1280 + 2) * 4 = 5128.
  const std::size_t i = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

bool near(Rgb a, Rgb b, int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

bool outline_shown(const RgbaImage& image, const TracedItem& layer, Rgb stroke) {
  const PixelRect r = pixels_of(layer);
  // Rows skipped at each end; rounding 4.3 gives 5 + 2 = 7.
  const int corner = static_cast<int>(std::ceil(layer.rounding)) + kCornerSlack;
  const int first = r.y0 + corner, last = r.y1 - corner;
  // Nothing left to check, or the scanned columns x0 - 1 to x0 + 2 would fall outside the image.
  if (last <= first || r.x0 < 0 || r.x0 + 2 >= static_cast<int>(image.width) || r.y1 > static_cast<int>(image.height))
    return false;
  int rows = 0, shown = 0;
  // Each row counts once: the column scan stops at its first match.
  for (int y = first; y < last; ++y, ++rows)
    for (int x = std::max(r.x0 - 1, 0); x <= r.x0 + 2; ++x)
      if (near(pixel(image, x, y), stroke, kOutlineTolerance)) {
        ++shown;
        break;
      }
  // With 50 rows checked, 45 must match.
  return shown >= kOutlineShare * rows;
}

bool shows_colour(const RgbaImage& image, PixelRect area, Rgb colour, int tolerance) {
  area = clamp(area, image);
  for (int y = area.y0; y < area.y1; ++y)
    for (int x = area.x0; x < area.x1; ++x)
      if (near(pixel(image, x, y), colour, tolerance)) return true;
  return false;
}

int bluish_pixels(const RgbaImage& image, PixelRect area) {
  area = clamp(area, image);
  int count = 0;
  for (int y = area.y0; y < area.y1; ++y)
    for (int x = area.x0; x < area.x1; ++x) {
      const Rgb p = pixel(image, x, y);
      // Example: (10, 20, 100) counts, since 100 > 60 and 100 > 50.
      count += p[2] > p[1] + kBluishMargin && p[2] > p[0] + kBluishMargin;
    }
  return count;
}

int non_black_pixels(const RgbaImage& image, PixelRect area, const std::vector<PixelRect>& skip) {
  area = clamp(area, image);
  // Skip rectangles are half-open like PixelRect and are not clamped.
  const auto skipped = [&](int x, int y) {
    for (const PixelRect& r : skip)
      if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) return true;
    return false;
  };
  int count = 0;
  for (int y = area.y0; y < area.y1; ++y)
    for (int x = area.x0; x < area.x1; ++x) {
      if (skipped(x, y)) continue;
      const Rgb p = pixel(image, x, y);
      // Alpha is ignored; only exact black (0, 0, 0) is left out.
      count += p[0] != 0 || p[1] != 0 || p[2] != 0;
    }
  return count;
}

} // namespace morvelle::test
