/*
 * Computes the first window's client size, position and minimum size from the primary monitor's
 * work area, content scale and frame extents, keeping 16:9 whenever the scaled size has to shrink.
 */
#include "app/window_placement.hpp"

#include <algorithm>
#include <cmath>

namespace morvelle {

namespace {

constexpr int kLogicalWidth = 1280;
constexpr int kLogicalHeight = 720;
constexpr int kMinLogicalWidth = 640;
constexpr int kMinLogicalHeight = 360;
constexpr int kAspectWidth = 16;
constexpr int kAspectHeight = 9;

// Rounds to nearest and never returns less than 1, even for a zero or negative scale.
int scaled(int logical, float scale) { return std::max(1, static_cast<int>(std::lround(logical * scale))); }

} // namespace

WindowPlacement first_window_placement(ScreenRect work_area, float scale, FrameExtents frame) {
  WindowPlacement p;
  p.width = scaled(kLogicalWidth, scale);
  p.height = scaled(kLogicalHeight, scale);
  if (work_area.width > 0 && work_area.height > 0) {
    // Room for the client area is the truncated 90% share less the frame on both sides.
    const int room_width = static_cast<int>(work_area.width * kMaxWorkAreaShare) - frame.left - frame.right;
    const int room_height = static_cast<int>(work_area.height * kMaxWorkAreaShare) - frame.top - frame.bottom;
    // Example: work area 1920 x 1040, scale 1.5, no frame: scaled 1920 x 1080, room 1728 x 936,
    // width-bound height 972, so height becomes 936.
    const int height = std::max(1, std::min({p.height, room_height, room_width * kAspectHeight / kAspectWidth}));
    if (height < p.height) {
      p.height = height;
      // Continuing the example, 936 x 16 / 9 gives 1664, below the 1728 room, so the window is
      // 1664 x 936.
      p.width = std::max(1, std::min(room_width, static_cast<int>(std::lround(static_cast<double>(height) *
                                                                              kAspectWidth / kAspectHeight))));
    }
    const int outer_width = p.width + frame.left + frame.right;
    const int outer_height = p.height + frame.top + frame.bottom;
    // Centres the outer frame, then adds the left frame to reach the client origin; in the example
    // x = 128 and y = 52.
    p.x = work_area.x + (work_area.width - outer_width) / 2 + frame.left;
    p.y = work_area.y + (work_area.height - outer_height) / 2 + frame.top;
  }
  // In the example the minimum is 960 x 540; a window shrunk below the scaled minimum takes its
  // own size as the minimum.
  p.min_width = std::min(scaled(kMinLogicalWidth, scale), p.width);
  p.min_height = std::min(scaled(kMinLogicalHeight, scale), p.height);
  return p;
}

} // namespace morvelle
