#include "ui/control_bar_layout.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ui/gui_fonts.hpp"

namespace morvelle {

namespace {

constexpr ControlBarLayout kFullSize{
    .widths = {220.0f, 140.0f, 150.0f, 110.0f, 90.0f},
    .text_sizes = {14.0f, 15.0f, 14.0f, 14.0f, 14.0f},
    .button_height = 36.0f,
    .spacing = 8.0f, // ImGui's default item spacing
    .margin_x = 14.0f,
    .margin_y = 10.0f,
};

} // namespace

float ControlBarLayout::bar_width() const {
  // Five buttons and the separator: five gaps between the six items.
  return 2.0f * margin_x + std::accumulate(widths.begin(), widths.end(), 0.0f) + kBarSeparatorWidth +
         static_cast<float>(kBarButtonCount) * spacing;
}

ControlBarLayout control_bar_layout(float display_width) {
  const float room = display_width - 2.0f * kBarEdgeRoom;
  const float full = kFullSize.bar_width();
  if (!(room < full)) return kFullSize;
  // The separator keeps its width, so the rest shrinks a little more than room / full.
  const float factor = std::max(room - kBarSeparatorWidth, 0.0f) / (full - kBarSeparatorWidth);
  // Whole points keep the edges on pixels (ImGui places windows at whole points); rounding down
  // keeps the row inside the room.
  const auto scaled = [factor](float size) { return std::floor(size * factor); };
  ControlBarLayout layout = kFullSize;
  for (std::size_t i = 0; i < kBarButtonCount; ++i) {
    layout.widths[i] = scaled(kFullSize.widths[i]);
    layout.text_sizes[i] =
        std::clamp(std::round(kFullSize.text_sizes[i] * factor), kSmallestTextSize, kLargestTextSize);
  }
  layout.button_height = scaled(kFullSize.button_height);
  layout.spacing = scaled(kFullSize.spacing);
  layout.margin_x = scaled(kFullSize.margin_x);
  layout.margin_y = scaled(kFullSize.margin_y);
  return layout;
}

} // namespace morvelle
