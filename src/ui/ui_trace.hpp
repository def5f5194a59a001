#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace morvelle {

enum class TracedKind : std::uint8_t { Layer, Button, Label, Separator, Slider };

// One thing the GUI pass drew in a frame, as it handed it to ImGui, with the rectangle ImGui gave it.
struct TracedItem {
  TracedKind kind = TracedKind::Label;
  std::string layer; // the layer it lies in (for a layer: its own name)
  std::string text;  // visible text; for a slider its label
  ImVec2 min, max;   // in points
  ImU32 colour = 0;  // text colour; for a layer its fill (straight alpha)
  ImU32 stroke = 0;  // layers: border colour, 0 when there is none
  float text_size = 0.0f;
  float rounding = 0.0f;
  bool selected = false;
  bool strong = false;
  bool italic = false;
  bool disabled = false; // buttons: greyed, taking no clicks
  std::string tooltip;
  float value = 0.0f; // sliders
  float min_value = 0.0f, max_value = 0.0f;
};

// What one GUI pass drew, for checking the layout from outside. Left empty unless asked for.
struct UiTrace {
  std::vector<TracedItem> items;

  // The first item of that kind and text, or null.
  const TracedItem* find(TracedKind kind, std::string_view text) const {
    for (const auto& item : items)
      if (item.kind == kind && item.text == text) return &item;
    return nullptr;
  }
  const TracedItem* layer(std::string_view name) const { return find(TracedKind::Layer, name); }
};

} // namespace morvelle
