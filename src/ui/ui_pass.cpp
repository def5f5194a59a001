/*
 * Builds each frame's GUI from UiInputs and reports what the user asked for in UiActions.
 * run_ui_pass resets the actions and the trace, then draws the control bar, status line and
 * version tag, the notice when there is one, the matrix sliders for matrix visuals, and last the
 * visual menu. The menu's open flag and choices live in the state storage of the control bar's
 * window. The bar's visual button toggles that flag, and draw_control_bar hands back both that
 * storage and the button's rectangle, to which the menu anchors its first column.
 */
#include "ui/ui_pass.hpp"

#include <optional>
#include <string>

#include "ui/control_bar_layout.hpp"
#include "ui/notice_line.hpp"
#include "ui/status_line.hpp"
#include "ui/ui_canvas.hpp"
#include "ui/visual_menu.hpp"

namespace morvelle {

namespace {

constexpr ImU32 kRecordingRed = IM_COL32(255, 90, 90, 255);
constexpr ImU32 kCloseText = IM_COL32(255, 180, 180, 255);
constexpr ImU32 kVersionGreen = IM_COL32(120, 255, 150, 255);

constexpr float kBarButtonRounding = 10.0f;
// Offsets of the layers from their anchors, in points.
constexpr float kBarOffsetY = -28.0f;
constexpr float kStatusOffsetX = 18.0f, kStatusOffsetY = 14.0f;
constexpr float kVersionOffsetX = -16.0f, kVersionOffsetY = -14.0f;
// Visual numbers above this one are drawn by the matrix shader and get the matrix controls.
constexpr std::uint32_t kLastFractalVisual = 3;

// The fill is given premultiplied and converted to straight alpha; the margin is left for the
// bar's layout to set.
LayerStyle control_bar_style() {
  LayerStyle s;
  s.fill = from_premultiplied(8, 12, 24, 215);
  s.stroke = IM_COL32(80, 140, 220, 255);
  s.rounding = 14.0f;
  return s;
}

LayerStyle status_line_style() {
  LayerStyle s;
  s.fill = IM_COL32(0, 0, 0, 140);
  s.rounding = 8.0f;
  s.margin = ImVec2(10.0f, 6.0f);
  return s;
}

LayerStyle version_tag_style() {
  LayerStyle s;
  s.fill = IM_COL32(0, 0, 0, 120);
  s.rounding = 6.0f;
  s.margin = ImVec2(8.0f, 4.0f);
  s.foreground = true;
  return s;
}

// Carries out of draw_control_bar what the menu needs later in the same frame.
struct BarOutcome {
  Rect visual_button;
  ImGuiStorage* storage; // the bar's own, which lives for the whole run
};

BarOutcome draw_control_bar(UiCanvas& canvas, const UiInputs& inputs, UiActions& actions) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Widths, text sizes, spacing and margins all come from control_bar_layout, given only the
  // display width.
  const ControlBarLayout layout = control_bar_layout(display.x);
  LayerStyle style = control_bar_style();
  style.margin = ImVec2(layout.margin_x, layout.margin_y);
  // Anchored by its bottom centre, kBarOffsetY points above the display's bottom edge; since this
  // is recomputed each frame, the bar stays centred after a resize.
  canvas.begin_layer(kControlBarLayer, style, ImVec2(display.x * 0.5f, display.y + kBarOffsetY), ImVec2(0.5f, 1.0f));
  // Only the horizontal gap between buttons follows the layout; the vertical spacing keeps the
  // theme's value.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(layout.spacing, ImGui::GetStyle().ItemSpacing.y));
  // Taken while the bar layer is the current window, so the menu state belongs to the bar's window
  // and not to the layers that draw the menu.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  MenuStorage menu(*storage);
  const auto size_of = [&](BarButton b) { return ImVec2(layout.width(b), layout.button_height); };

  const std::string visual_text = "Visual · " + inputs.visual_label + "  ▲";
  if (canvas.button("visual", visual_text, {.size = layout.text_size(BarButton::Visual), .colour = kAccent},
                    size_of(BarButton::Visual), kBarButtonRounding))
    menu.set_open(!menu.open());
  // Read right after the button, before SameLine and the separator change the last item.
  const Rect visual_button = UiCanvas::last_item();

  ImGui::SameLine();
  canvas.separator(true);
  ImGui::SameLine();
  const TextStyle record_style{.size = layout.text_size(BarButton::Record),
                               .colour = inputs.recording ? kRecordingRed : kAccent};
  // A non-empty locked_hint both disables the record and resolution buttons and becomes their
  // hover text.
  const bool locked = !inputs.locked_hint.empty();
  const char* locked_hint = locked ? inputs.locked_hint.c_str() : nullptr;
  if (canvas.button("record", inputs.recording ? "■ Stop opname" : "● Opnemen", record_style,
                    size_of(BarButton::Record), kBarButtonRounding, false, locked_hint, locked))
    actions.toggle_record = true;

  ImGui::SameLine();
  if (canvas.button("resolution", "Resolutie · " + inputs.resolution_label,
                    {.size = layout.text_size(BarButton::Resolution), .colour = std::nullopt},
                    size_of(BarButton::Resolution), kBarButtonRounding, false,
                    locked ? locked_hint : "Wisselt FullHD/4K/9:16 (interne render-resolutie)", locked))
    actions.cycle_resolution = true;

  ImGui::SameLine();
  if (canvas.button("fullscreen", inputs.fullscreen ? "Venster" : "Fullscreen",
                    {.size = layout.text_size(BarButton::Fullscreen), .colour = std::nullopt},
                    size_of(BarButton::Fullscreen), kBarButtonRounding, false,
                    "F: schakelt tussen venster en volledig scherm"))
    actions.toggle_fullscreen = true;

  ImGui::SameLine();
  if (canvas.button("close", "Sluiten", {.size = layout.text_size(BarButton::Close), .colour = kCloseText},
                    size_of(BarButton::Close), kBarButtonRounding))
    actions.close = true;

  // Popped before end_layer, pairing with the push made inside the layer.
  ImGui::PopStyleVar();
  canvas.end_layer();
  return BarOutcome{visual_button, storage};
}

void draw_status_line(UiCanvas& canvas, const UiInputs& inputs) {
  // Anchored by its top-left corner at a fixed offset from the display's top-left.
  canvas.begin_layer(kStatusLineLayer, status_line_style(), ImVec2(kStatusOffsetX, kStatusOffsetY), ImVec2(0.0f, 0.0f));
  // Why there is no sound, on the indicator's line.
  canvas.label(status_line_text(inputs), {.size = 13.0f, .colour = kAccent},
               inputs.audio_off_reason.empty() ? nullptr : inputs.audio_off_reason.c_str());
  canvas.end_layer();
}

void draw_version_tag(UiCanvas& canvas) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Anchored by its bottom-right corner near the display's bottom-right, as a foreground layer.
  canvas.begin_layer(kVersionTagLayer, version_tag_style(),
                     ImVec2(display.x + kVersionOffsetX, display.y + kVersionOffsetY), ImVec2(1.0f, 1.0f));
  canvas.label(kVersionText, {.size = 11.0f, .colour = kVersionGreen});
  canvas.end_layer();
}

} // namespace

void run_ui_pass(const UiInputs& inputs, UiActions& actions, const GuiFonts& fonts, UiTrace* trace) {
  // Reset first so a request from an earlier frame is never repeated; only this frame's clicks set
  // fields.
  actions = UiActions{};
  // The trace holds this pass only.
  if (trace) trace->items.clear();
  UiCanvas canvas(fonts, trace);

  const BarOutcome bar = draw_control_bar(canvas, inputs, actions);
  draw_status_line(canvas, inputs);
  draw_version_tag(canvas);
  if (!inputs.notice.empty()) draw_notice(canvas, fonts, inputs.notice);
  if (inputs.visual > kLastFractalVisual) draw_matrix_controls(canvas, inputs, actions);

  // Read again after the bar was drawn, so a click on the visual button in this frame already
  // opens or closes the menu in the same frame; this wrapper sees the same storage as the bar's.
  MenuStorage menu(*bar.storage);
  if (menu.open()) {
    // Drawn last so that its foreground columns are raised after every other layer and lie on top.
    const MenuOutcome outcome = draw_visual_menu(canvas, bar.visual_button, inputs.visual, menu);
    // Only a card's start button sets a selection; the menu has already marked itself closed in
    // storage by then.
    if (outcome.selection) actions.select_visual = outcome.selection;
  }
}

} // namespace morvelle
