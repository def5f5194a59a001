/*
 * Wraps ImGui for the GUI pass: each layer is an undecorated, auto-sized ImGui window opened by
 * begin_layer and closed by end_layer, and the widget methods draw into whichever layer is open.
 * Style colours and variables are pushed only around the calls that read them and popped at once,
 * so nothing leaks into later widgets. When a UiTrace is given, each layer, button, label,
 * separator and slider appends a TracedItem with its rectangle and style. traced() fills the
 * shared fields, including the name of the layer open at the time, which is why begin_layer stores
 * layer_ and end_layer clears it only after tracing.
 */
#include "ui/ui_canvas.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui_internal.h>

namespace morvelle {

namespace {
// Layers are fixed and sized by their content: no title bar, scrollbars or resizing, no dragging
// and no keyboard navigation. NoSavedSettings keeps a position from the ini file from competing
// with the one set each frame.
constexpr ImGuiWindowFlags kLayerFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

// Reverses premultiplication per channel as c·255/a, rounded and capped at 255; for example c=100,
// a=200 gives 127.5, which rounds to 128. A zero alpha leaves no colour to recover, so it gives 0
// and never divides.
std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
  if (a == 0) return 0;
  return static_cast<std::uint8_t>(std::min(255.0f, std::round(static_cast<float>(c) * 255.0f / a)));
}
} // namespace

// Alpha passes through unchanged; only the three colour channels are divided by it.
ImU32 from_premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return IM_COL32(unpremultiply(r, a), unpremultiply(g, a), unpremultiply(b, a), a);
}

void UiCanvas::begin_layer(const char* name, const LayerStyle& style, ImVec2 pos, ImVec2 pivot) {
  // min_width is the content's width, but the constraint applies to the window, so the margin on
  // both sides is added; the height stays unconstrained.
  if (style.min_width > 0.0f)
    ImGui::SetNextWindowSizeConstraints(ImVec2(style.min_width + 2.0f * style.margin.x, 0.0f),
                                        ImVec2(FLT_MAX, FLT_MAX));
  // Pushed first: the size worked out below depends on the minimum size.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, style.rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, style.margin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, style.stroke ? 1.0f : 0.0f);
  // A 1×1 minimum lets a small layer shrink to its content instead of growing to the theme's
  // minimum window size.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
  // Once the layer has been measured (ImGui keeps its first frame hidden for that), place it by the
  // size it takes in this frame, not the one it had: a software-rendered frame can stay on screen
  // for seconds. And keep it inside the display: a tall menu column that opens beside a low one
  // would otherwise reach past the window's bottom, where it could not be clicked.
  if (ImGuiWindow* known = ImGui::FindWindowByName(name)) {
    // A size set explicitly for the next window wins; otherwise ImGui's auto-fit size for the
    // known window is used, which also honours the constraint set above.
    const ImGuiNextWindowData& next = GImGui->NextWindowData;
    const ImVec2 size =
        (next.Flags & ImGuiNextWindowDataFlags_HasSize) ? next.SizeVal : ImGui::CalcWindowNextAutoFitSize(known);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The pivot's share of the size is taken off pos and the result is clamped into the display.
    // With display width 1280, size 300, pos.x 640 and pivot 0.5, x = 640 − 150 = 490, inside [0,
    // 980]. A layer wider than the display gets an upper bound of 0 and is pinned to the left
    // edge.
    const float x = std::clamp(pos.x - pivot.x * size.x, 0.0f, std::max(display.x - size.x, 0.0f));
    const float y = std::clamp(pos.y - pivot.y * size.y, 0.0f, std::max(display.y - size.y, 0.0f));
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always);
  } else {
    // On its first appearance no size is known yet, so ImGui applies the pivot itself.
    ImGui::SetNextWindowPos(pos, ImGuiCond_Always, pivot);
  }
  ImGui::PushStyleColor(ImGuiCol_WindowBg, style.fill);
  // A layer without a stroke gets a transparent border colour, on top of the zero border size
  // pushed above.
  ImGui::PushStyleColor(ImGuiCol_Border, style.stroke.value_or(0));
  // Normal layers stay beneath the foreground ones even when clicked.
  ImGui::Begin(name, nullptr, kLayerFlags | (style.foreground ? 0 : ImGuiWindowFlags_NoBringToFrontOnFocus));
  // Begin reads these colours and variables, so they are popped right after it, before any widget
  // of the layer. The counts match the two colours and four variables pushed above.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);
  // Raised every frame, so a foreground layer ends up above the normal ones, and later foreground
  // layers end up above earlier ones.
  if (style.foreground) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  // traced() stamps this name on every item until end_layer; the style is kept for the layer's own
  // trace entry.
  layer_ = name;
  layer_style_ = style;
}

Rect UiCanvas::end_layer() {
  // Read before End, while the layer is still the current window; after End they would describe
  // another window.
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  ImGui::End();
  const Rect rect{pos, ImVec2(pos.x + size.x, pos.y + size.y)};
  if (trace_) {
    TracedItem item = traced(TracedKind::Layer, layer_, rect);
    item.colour = layer_style_.fill;
    item.stroke = layer_style_.stroke.value_or(0);
    item.rounding = layer_style_.rounding;
    trace(std::move(item));
  }
  // Cleared so that an item traced outside any layer carries an empty layer name.
  layer_.clear();
  return rect;
}

// When both strong and italic are set, the strong font is used.
ImFont* UiCanvas::font_for(const TextStyle& style) const {
  if (style.strong) return fonts_.strong(style.size);
  if (style.italic) return fonts_.italic(style.size);
  return fonts_.regular(style.size);
}

bool UiCanvas::button(const char* id, std::string_view text, const TextStyle& text_style, ImVec2 size, float rounding,
                      bool selected, const char* hover_text, bool disabled) {
  ImGui::PushFont(font_for(text_style));
  // Counts the colours actually pushed (0, 1 or 2), so the single PopStyleColor below removes
  // exactly those.
  int colours = 0;
  if (text_style.colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, *text_style.colour);
    ++colours;
  }
  if (selected) {
    // A selected button takes the pressed colour as its resting colour.
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    ++colours;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, rounding);
  std::string label(text);
  // The "###" form makes the ImGui id depend only on `id`, so a label whose text changes keeps the
  // same widget identity and press state.
  label += "###";
  label += id;
  if (disabled) ImGui::BeginDisabled();
  // The `&& !disabled` makes a disabled button report false whatever Button returns.
  const bool clicked = ImGui::Button(label.c_str(), size) && !disabled;
  if (disabled) ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(colours);
  ImGui::PopFont();
  // IsItemHovered refers to the last item, which is still the button after the pops.
  // AllowWhenDisabled lets a greyed button still show its hover text.
  if (hover_text && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", hover_text);

  if (trace_) {
    const Rect r = last_item();
    TracedItem item = traced(TracedKind::Button, std::string(text), r);
    // Without a colour of its own, the trace records the theme's current text colour, so the entry
    // holds the colour actually drawn.
    item.colour = text_style.colour.value_or(ImGui::GetColorU32(ImGuiCol_Text));
    item.text_size = text_style.size;
    item.rounding = rounding;
    item.selected = selected;
    item.strong = text_style.strong;
    item.italic = text_style.italic;
    item.disabled = disabled;
    if (hover_text) item.tooltip = hover_text;
    trace(std::move(item));
  }
  return clicked;
}

void UiCanvas::label(std::string_view text, const TextStyle& text_style, const char* hover_text) {
  ImGui::PushFont(font_for(text_style));
  if (text_style.colour) ImGui::PushStyleColor(ImGuiCol_Text, *text_style.colour);
  // Passing the end pointer draws the view without a terminator and without treating '%' as a
  // format.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (text_style.colour) ImGui::PopStyleColor();
  ImGui::PopFont();
  if (hover_text && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover_text);
  if (trace_) {
    const Rect r = last_item();
    TracedItem item = traced(TracedKind::Label, std::string(text), r);
    item.colour = text_style.colour.value_or(ImGui::GetColorU32(ImGuiCol_Text));
    item.text_size = text_style.size;
    item.strong = text_style.strong;
    item.italic = text_style.italic;
    if (hover_text) item.tooltip = hover_text;
    trace(std::move(item));
  }
}

void UiCanvas::separator(bool vertical) {
  if (vertical) {
    // The vertical form comes from imgui_internal and is used between buttons laid out on one row.
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  } else {
    ImGui::Separator();
  }
  if (trace_) {
    const Rect r = last_item();
    trace(traced(TracedKind::Separator, {}, r));
  }
}

// Draws nothing; the zero-width dummy only advances the cursor by `height`.
void UiCanvas::space(float height) { ImGui::Dummy(ImVec2(0.0f, height)); }

std::optional<float> UiCanvas::slider(const char* id, std::string_view text, float value, float min, float max) {
  float v = value;
  // AlwaysClamp keeps values typed in by ctrl-click inside [min, max] too.
  const bool changed = ImGui::SliderFloat(id, &v, min, max, "%.3f", ImGuiSliderFlags_AlwaysClamp);
  // Traced every frame with the current value, whether it changed or not.
  if (trace_) {
    const Rect r = last_item();
    TracedItem item = traced(TracedKind::Slider, std::string(text), r);
    item.value = v;
    item.min_value = min;
    item.max_value = max;
    trace(std::move(item));
  }
  // nullopt means no change this frame, so callers write their target only after the user moved
  // the slider.
  if (!changed) return std::nullopt;
  return v;
}

Rect UiCanvas::last_item() { return Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}; }

TracedItem UiCanvas::traced(TracedKind kind, std::string_view text, const Rect& rect) const {
  TracedItem item;
  item.kind = kind;
  item.layer = layer_;
  item.text = std::string(text);
  item.min = rect.min;
  item.max = rect.max;
  return item;
}

void UiCanvas::trace(TracedItem item) {
  if (trace_) trace_->items.push_back(std::move(item));
}

} // namespace morvelle
