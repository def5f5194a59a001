#pragma once

#include <optional>

namespace morvelle {

// A rectangle in the window system's screen coordinates.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// How far the window's frame (title bar, borders) reaches beyond its client area on each side.
struct FrameExtents {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Where the first window goes and how small the user may make it.
struct WindowPlacement {
  int width = 0, height = 0; // of the client area
  std::optional<int> x, y;   // of the client area; none when the work area is unknown
  int min_width = 0, min_height = 0;
  bool operator==(const WindowPlacement&) const = default;
};

// The share of the work area (the monitor less its task bars) that the first window may cover.
inline constexpr double kMaxWorkAreaShare = 0.9;

// The logical 1280 x 720 times the monitor's `scale`, shrunk at 16:9 until the window with its
// `frame` covers at most kMaxWorkAreaShare of the work area's width and height, centred in it. The
// minimum size (logical 640 x 360, scaled) never exceeds that size. An empty work area (the window
// system could not tell) keeps the scaled size and leaves the position to the window system.
WindowPlacement first_window_placement(ScreenRect work_area, float scale, FrameExtents frame);

} // namespace morvelle
