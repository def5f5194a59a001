#include "ui/notice_line.hpp"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "ui/ui_pass.hpp"

namespace morvelle {

namespace {

constexpr ImU32 kNoticeText = IM_COL32(255, 236, 170, 255);
constexpr float kNoticeTextSize = 14.0f;
// Between the notice and the top of the control bar, in points.
constexpr float kGapAboveBar = 8.0f;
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

void draw_notice(UiCanvas& canvas, const GuiFonts& fonts, std::string_view text) {
  // The notice sits above the bar, which is drawn first; in the GUI's very first frame the bar is
  // still being measured and not shown, and neither is the notice.
  const ImGuiWindow* bar = ImGui::FindWindowByName(kControlBarLayer);
  if (!bar || bar->Hidden || bar->Size.y <= 0.0f) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ImVec2 anchor(bar->Pos.x + bar->Size.x * 0.5f, bar->Pos.y);

  // The layer's size is worked out here rather than left to the GUI's fitting, which learns it
  // only from the frame before: a notice that appears is then hidden for a frame, or drawn in its
  // predecessor's size, and a software-rendered frame can take seconds.
  const LayerStyle style = notice_style();
  const float wrap_width = std::max(display.x - kSideRoom - 2.0f * style.margin.x, 1.0f);
  ImGui::PushFont(fonts.strong(kNoticeTextSize));
  const ImVec2 text_size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap_width);
  ImGui::PopFont();
  const ImVec2 size(std::ceil(text_size.x) + 2.0f * style.margin.x, std::ceil(text_size.y) + 2.0f * style.margin.y);
  // The layer keeps itself inside the window by the size it had; that must be this notice's.
  if (ImGuiWindow* known = ImGui::FindWindowByName(kNoticeLayer)) known->Size = known->SizeFull = size;
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  canvas.begin_layer(kNoticeLayer, style, ImVec2(anchor.x - size.x * 0.5f, anchor.y - kGapAboveBar - size.y),
                     ImVec2(0.0f, 0.0f));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap_width);
  canvas.label(text, {.size = kNoticeTextSize, .colour = kNoticeText, .strong = true});
  ImGui::PopTextWrapPos();
  canvas.end_layer();
}

} // namespace morvelle
