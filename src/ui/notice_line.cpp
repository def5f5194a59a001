#include "ui/notice_line.hpp"

#include <algorithm>

#include <imgui_internal.h>

#include "ui/ui_pass.hpp"

namespace morvelle {

namespace {

constexpr ImU32 kNoticeText = IM_COL32(255, 236, 170, 255);
constexpr float kNoticeTextSize = 14.0f;
// Between the notice and the top of the control bar, in points.
constexpr float kGapAboveBar = 8.0f;
// Where the bar's top is taken to be before the bar has been laid out once.
constexpr float kBarTopFallback = 90.0f;
// A long notice (an error with its causes) wraps instead of running off the window; this much of
// the window's width is kept free beside it.
constexpr float kSideRoom = 40.0f;

LayerStyle notice_style() {
  LayerStyle s;
  s.fill = IM_COL32(0, 0, 0, 170);
  s.rounding = 8.0f;
  s.margin = ImVec2(12.0f, 6.0f);
  return s;
}

} // namespace

void draw_notice(UiCanvas& canvas, std::string_view text) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImVec2 anchor(display.x * 0.5f, display.y - kBarTopFallback);
  if (const ImGuiWindow* bar = ImGui::FindWindowByName(kControlBarLayer); bar && bar->Size.y > 0.0f)
    anchor = ImVec2(bar->Pos.x + bar->Size.x * 0.5f, bar->Pos.y);
  canvas.begin_layer(kNoticeLayer, notice_style(), ImVec2(anchor.x, anchor.y - kGapAboveBar), ImVec2(0.5f, 1.0f));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() +
                         std::max(display.x - kSideRoom - 2.0f * notice_style().margin.x, 1.0f));
  canvas.label(text, {.size = kNoticeTextSize, .colour = kNoticeText, .strong = true});
  ImGui::PopTextWrapPos();
  canvas.end_layer();
}

} // namespace morvelle
