#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "ui/gui_fonts.hpp"
#include "ui/ui_trace.hpp"

namespace morvelle {

// A rectangle in points; y grows downward.
struct Rect {
  ImVec2 min, max;
  // Edges count as inside.
  bool contains(ImVec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
};

// ImGui blends straight colours; a fill given premultiplied is divided by its alpha first.
ImU32 from_premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

struct LayerStyle {
  ImU32 fill = 0;              // straight alpha
  std::optional<ImU32> stroke; // one point wide
  float rounding = 0.0f;
  ImVec2 margin;          // inner margin, left = right and top = bottom
  float min_width = 0.0f; // of the content
  bool foreground = false;
};

struct TextStyle {
  float size = kDefaultTextSize;
  std::optional<ImU32> colour; // none keeps the theme's text colour
  bool strong = false;
  bool italic = false;
};

// Draws the GUI's layers and widgets with ImGui and, when asked, notes each in a trace.
// Only between ImGui::NewFrame and ImGui::Render.
class UiCanvas {
public:
  UiCanvas(const GuiFonts& fonts, UiTrace* trace) : fonts_(fonts), trace_(trace) {}

  // A fixed, auto-sized layer whose `pivot` corner (0..1 per axis) sits at `pos`.
  void begin_layer(const char* name, const LayerStyle& style, ImVec2 pos, ImVec2 pivot);
  // Ends the layer and returns the rectangle it occupies this frame.
  Rect end_layer();

  // A button of exactly `size` points; true when the primary button completed a click on it. A
  // disabled one is greyed, never clicked, and still shows its hover text.
  bool button(const char* id, std::string_view text, const TextStyle& text_style, ImVec2 size, float rounding,
              bool selected = false, const char* hover_text = nullptr, bool disabled = false);
  void label(std::string_view text, const TextStyle& text_style, const char* hover_text = nullptr);
  void separator(bool vertical);
  void space(float height);
  // A default horizontal slider over [min, max]; the new value when the user changed it.
  std::optional<float> slider(const char* id, std::string_view text, float value, float min, float max);

  // Rectangle of the widget drawn last.
  static Rect last_item();

private:
  ImFont* font_for(const TextStyle& style) const;
  TracedItem traced(TracedKind kind, std::string_view text, const Rect& rect) const;
  void trace(TracedItem item);

  const GuiFonts& fonts_;
  UiTrace* trace_;
  std::string layer_;
  LayerStyle layer_style_;
};

} // namespace morvelle
