#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <imgui_internal.h>

#include "support/headless_gui.hpp"
#include "ui/ui_canvas.hpp"
#include "ui/ui_pass.hpp"
#include "ui/visual_menu.hpp"

namespace morvelle {
namespace {

using test::centre_of;
using test::HeadlessGui;
using test::startup_inputs;

constexpr ImU32 kAccentText = IM_COL32(170, 230, 255, 255);

const TracedItem& button(const UiTrace& trace, const std::string& text) {
  const TracedItem* item = trace.find(TracedKind::Button, text);
  if (!item) throw std::runtime_error("no button " + text);
  return *item;
}

ImVec2 size_of(const TracedItem& item) { return ImVec2(item.max.x - item.min.x, item.max.y - item.min.y); }

TEST(ControlBar, WidgetsTextsSizesAndColours) {
  HeadlessGui gui;
  gui.settle(startup_inputs());
  const UiTrace& trace = gui.trace();
  const ImU32 theme_text = ImGui::GetColorU32(ImGuiCol_Text);

  const struct {
    const char* text;
    float width;
    float text_size;
    ImU32 colour;
    const char* hover;
  } expected[] = {
      {"Visual · 2026 · Fractal № One  ▲", 220, 14, kAccentText, ""},
      {"● Opnemen", 140, 15, kAccentText, ""},
      {"Resolutie · FullHD", 150, 14, theme_text, "Wisselt FullHD/4K/9:16 (interne render-resolutie)"},
      {"Fullscreen", 110, 14, theme_text, "F: schakelt tussen venster en volledig scherm"},
      {"Sluiten", 90, 14, IM_COL32(255, 180, 180, 255), ""},
  };
  float previous_right = 0.0f;
  for (const auto& e : expected) {
    const TracedItem& b = button(trace, e.text);
    EXPECT_EQ(b.layer, kControlBarLayer) << e.text;
    EXPECT_FLOAT_EQ(size_of(b).x, e.width) << e.text;
    EXPECT_FLOAT_EQ(size_of(b).y, 36.0f) << e.text;
    EXPECT_FLOAT_EQ(b.text_size, e.text_size) << e.text;
    EXPECT_EQ(b.colour, e.colour) << e.text;
    EXPECT_EQ(b.tooltip, e.hover) << e.text;
    EXPECT_FLOAT_EQ(b.rounding, 10.0f) << e.text;
    EXPECT_GT(b.min.x, previous_right) << e.text << " lies right of the widget before it";
    previous_right = b.max.x;
    // All in one row, vertically centred.
    EXPECT_FLOAT_EQ(b.min.y, button(trace, expected[0].text).min.y) << e.text;
  }
  // The separator sits between the visual button and the record button.
  const TracedItem* separator = trace.find(TracedKind::Separator, "");
  ASSERT_NE(separator, nullptr);
  EXPECT_GE(separator->min.x, button(trace, expected[0].text).max.x);
  EXPECT_LE(separator->max.x, button(trace, "● Opnemen").min.x);
}

TEST(ControlBar, LayersAnchoredWithTheirOffsetsFillsAndMargins) {
  HeadlessGui gui;
  gui.settle(startup_inputs());
  const UiTrace& trace = gui.trace();
  const ImVec2 display = HeadlessGui::kDisplay;

  const TracedItem* bar = trace.layer(kControlBarLayer);
  ASSERT_NE(bar, nullptr);
  EXPECT_NEAR((bar->min.x + bar->max.x) * 0.5f, display.x * 0.5f, 0.5f);
  EXPECT_FLOAT_EQ(bar->max.y, display.y - 28.0f);
  EXPECT_EQ(bar->colour, from_premultiplied(8, 12, 24, 215));
  EXPECT_EQ(bar->stroke, IM_COL32(80, 140, 220, 255));
  EXPECT_FLOAT_EQ(bar->rounding, 14.0f);
  // Inner margin 14 left and 10 top around the first button.
  const TracedItem& first = button(trace, "Visual · 2026 · Fractal № One  ▲");
  EXPECT_FLOAT_EQ(first.min.x - bar->min.x, 14.0f);
  EXPECT_FLOAT_EQ(first.min.y - bar->min.y, 10.0f);
  EXPECT_FLOAT_EQ(bar->max.y - first.max.y, 10.0f);

  const TracedItem* status = trace.layer(kStatusLineLayer);
  ASSERT_NE(status, nullptr);
  EXPECT_FLOAT_EQ(status->min.x, 18.0f);
  EXPECT_FLOAT_EQ(status->min.y, 14.0f);
  EXPECT_EQ(status->colour, IM_COL32(0, 0, 0, 140));
  EXPECT_EQ(status->stroke, 0u);
  EXPECT_FLOAT_EQ(status->rounding, 8.0f);
  const TracedItem* line =
      trace.find(TracedKind::Label, "○ audio   0%   ·   0 fps   ·   FullHD   ·   2026 · Fractal № One");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->colour, kAccentText);
  EXPECT_FLOAT_EQ(line->text_size, 13.0f);
  EXPECT_FLOAT_EQ(line->min.x - status->min.x, 10.0f);
  EXPECT_FLOAT_EQ(line->min.y - status->min.y, 6.0f);

  const TracedItem* version = trace.layer(kVersionTagLayer);
  ASSERT_NE(version, nullptr);
  EXPECT_FLOAT_EQ(version->max.x, display.x - 16.0f);
  EXPECT_FLOAT_EQ(version->max.y, display.y - 14.0f);
  EXPECT_EQ(version->colour, IM_COL32(0, 0, 0, 120));
  EXPECT_FLOAT_EQ(version->rounding, 6.0f);
  const TracedItem* tag = trace.find(TracedKind::Label, "v" MORVELLE_PROJECT_VERSION);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->colour, IM_COL32(120, 255, 150, 255));
  EXPECT_FLOAT_EQ(tag->text_size, 11.0f);
}

TEST(ControlBar, PremultipliedFillKeepsItsColourOnceBlended) {
  // ImGui blends straight colours: the converted fill times its alpha must give the stated bytes.
  const ImU32 fill = from_premultiplied(8, 12, 24, 215);
  const ImVec4 c = ImGui::ColorConvertU32ToFloat4(fill);
  EXPECT_EQ(std::lround(c.x * c.w * 255.0f), 8);
  EXPECT_EQ(std::lround(c.y * c.w * 255.0f), 12);
  EXPECT_EQ(std::lround(c.z * c.w * 255.0f), 24);
  EXPECT_EQ(std::lround(c.w * 255.0f), 215);
}

TEST(ControlBar, LabelsFollowTheSnapshot) {
  HeadlessGui gui;
  UiInputs in = startup_inputs();
  in.recording = true;
  in.fullscreen = true;
  in.visual = 4;
  in.visual_label = "2026 · Matrix № One";
  in.resolution_label = "TikTok 9:16";
  in.audio.audio_active = 1.0f;
  in.audio.pulse = 12.5f;
  in.fps = 144;
  gui.settle(in);
  const UiTrace& trace = gui.trace();

  const TracedItem& record = button(trace, "■ Stop opname");
  EXPECT_EQ(record.colour, IM_COL32(255, 90, 90, 255));
  EXPECT_EQ(trace.find(TracedKind::Button, "● Opnemen"), nullptr);
  EXPECT_NE(trace.find(TracedKind::Button, "Venster"), nullptr);
  EXPECT_EQ(trace.find(TracedKind::Button, "Fullscreen"), nullptr);
  EXPECT_NE(trace.find(TracedKind::Button, "Visual · 2026 · Matrix № One  ▲"), nullptr);
  EXPECT_NE(trace.find(TracedKind::Button, "Resolutie · TikTok 9:16"), nullptr);
  EXPECT_NE(trace.find(TracedKind::Label, "● audio 1250%   ·   144 fps   ·   TikTok 9:16   ·   2026 · Matrix № One"),
            nullptr);
}

TEST(ControlBar, EachButtonSetsOnlyItsAction) {
  const struct {
    const char* text;
    std::function<bool(const UiActions&)> set;
  } cases[] = {
      {"● Opnemen", [](const UiActions& a) { return a.toggle_record; }},
      {"Resolutie · FullHD", [](const UiActions& a) { return a.cycle_resolution; }},
      {"Fullscreen", [](const UiActions& a) { return a.toggle_fullscreen; }},
      {"Sluiten", [](const UiActions& a) { return a.close; }},
  };
  const auto count = [](const UiActions& a) {
    return int(a.toggle_record) + int(a.cycle_resolution) + int(a.toggle_fullscreen) + int(a.close) +
           int(a.select_visual.has_value()) + int(a.set_speed.has_value()) + int(a.set_glow.has_value()) +
           int(a.set_intensity.has_value());
  };
  for (const auto& c : cases) {
    HeadlessGui gui;
    const UiInputs in = startup_inputs();
    gui.settle(in);
    const ImVec2 at = centre_of(button(gui.trace(), c.text));
    gui.frame(in, at, false);
    const UiActions pressed = gui.frame(in, at, true);
    EXPECT_EQ(count(pressed), 0) << c.text << ": nothing happens before the button is released";
    const UiActions released = gui.frame(in, at, false);
    EXPECT_TRUE(c.set(released)) << c.text;
    EXPECT_EQ(count(released), 1) << c.text;
    // The record is rebuilt each pass: the next frame reports nothing.
    EXPECT_EQ(count(gui.frame(in, at, false)), 0) << c.text;
  }
}

TEST(ControlBar, VisualButtonTogglesTheMenu) {
  HeadlessGui gui;
  const UiInputs in = startup_inputs();
  gui.settle(in);
  EXPECT_EQ(gui.trace().layer(kMenuColumn1Layer), nullptr);
  const ImVec2 at = centre_of(button(gui.trace(), "Visual · 2026 · Fractal № One  ▲"));
  const UiActions opened = gui.click(in, at);
  EXPECT_FALSE(opened.select_visual);
  EXPECT_NE(gui.trace().layer(kMenuColumn1Layer), nullptr) << "the menu opens in the frame of the click";
  gui.frame(in, at, false);
  EXPECT_NE(gui.trace().layer(kMenuColumn1Layer), nullptr) << "and stays open";
  gui.click(in, at);
  EXPECT_EQ(gui.trace().layer(kMenuColumn1Layer), nullptr) << "a second click closes it";
}

TEST(ControlBar, OnlyThePrimaryButtonClicksButtons) {
  HeadlessGui gui;
  const UiInputs in = startup_inputs();
  gui.settle(in);
  const UiActions actions = gui.click(in, centre_of(button(gui.trace(), "Sluiten")), ImGuiMouseButton_Right);
  EXPECT_FALSE(actions.close);
}

TEST(ControlBar, TooltipShowsWhileHovered) {
  HeadlessGui gui;
  const UiInputs in = startup_inputs();
  gui.settle(in);
  const ImVec2 at = centre_of(button(gui.trace(), "Resolutie · FullHD"));
  gui.frame(in, at);
  gui.frame(in, at);
  ImGuiWindow* tooltip = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) tooltip = w;
  EXPECT_NE(tooltip, nullptr);
}

} // namespace
} // namespace morvelle
