#pragma once

#include <array>
#include <cstddef>

namespace morvelle {

// The control bar's buttons, left to right.
enum class BarButton : std::size_t { Visual, Record, Resolution, Fullscreen, Close };
inline constexpr std::size_t kBarButtonCount = 5;

// Sizes of the control bar's parts in points, for a display of a given width. Where the bar at
// its full size fits, these are the full sizes; in a narrower window every size shrinks by the
// same factor (to whole points, text to the nearest loaded size), so that all controls stay in
// one centred, clickable row.
struct ControlBarLayout {
  std::array<float, kBarButtonCount> widths{};
  std::array<float, kBarButtonCount> text_sizes{};
  float button_height = 0.0f;
  float spacing = 0.0f;  // between neighbouring items
  float margin_x = 0.0f; // inner margin, left and right
  float margin_y = 0.0f; // inner margin, top and bottom

  float width(BarButton b) const { return widths[static_cast<std::size_t>(b)]; }
  float text_size(BarButton b) const { return text_sizes[static_cast<std::size_t>(b)]; }
  // The whole bar's width: margins, buttons, the separator and the gaps between them.
  float bar_width() const;
};

// The bar keeps at least this much room to the window's left and right edges.
inline constexpr float kBarEdgeRoom = 8.0f;
// ImGui's vertical separator is one point wide.
inline constexpr float kBarSeparatorWidth = 1.0f;

ControlBarLayout control_bar_layout(float display_width);

} // namespace morvelle
