/*
 * Runs the UI pass without a screen through HeadlessGui and checks both the UiTrace it records and
 * ImGui's own window list. The tests cover the control bar's buttons (texts, sizes, colours,
 * tooltips, order) and where the bar, status line, version tag and notice layers sit, including in
 * their first shown frame. They also cover the premultiplied fill, how the layout shrinks in
 * narrow windows, the smallest window, labels driven by UiInputs, click rules and the visual menu
 * toggle. Each test builds its own HeadlessGui; settle() brings it to a steady layout, frame()
 * runs one frame with a mouse position and button state, and click() is used for a full press and
 * release. Tooltips are read back as text from the glyph quads in the tooltip windows' draw lists.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>

#include <imgui_internal.h>

#include "support/headless_gui.hpp"
#include "ui/control_bar_layout.hpp"
#include "ui/notice_line.hpp"
#include "ui/ui_canvas.hpp"
#include "ui/ui_pass.hpp"
#include "ui/visual_menu.hpp"

namespace morvelle {
namespace {

using test::centre_of;
using test::HeadlessGui;
using test::startup_inputs;

constexpr ImU32 kAccentText = IM_COL32(170, 230, 255, 255);

// Throws instead of returning null, so a missing button fails the test with its text rather than
// crashing on a dereference.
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
  // Taken from the current ImGui style; buttons without a colour of their own must draw in it.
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
  // Starts at 0, so the first button only needs a positive left edge; each later one must start
  // strictly right of where the one before it ends.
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
  // The separator must lie wholly in the gap between the first two buttons.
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
  // Centred horizontally to within half a point, with its bottom edge 28 points above the
  // display's.
  EXPECT_NEAR((bar->min.x + bar->max.x) * 0.5f, display.x * 0.5f, 0.5f);
  EXPECT_FLOAT_EQ(bar->max.y, display.y - 28.0f);
  // (8, 12, 24, 215) premultiplied, handed to ImGui as the straight colour it stands for.
  EXPECT_EQ(bar->colour, IM_COL32(9, 14, 28, 215));
  EXPECT_EQ(bar->stroke, IM_COL32(80, 140, 220, 255));
  EXPECT_FLOAT_EQ(bar->rounding, 14.0f);
  // Inner margin 14 left and 10 top around the first button.
  const TracedItem& first = button(trace, "Visual · 2026 · Fractal № One  ▲");
  // With the 36-point buttons, the 10-point top and bottom margins make the bar 56 points tall
  // around the row.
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
  // The label is "v" joined at compile time to the project's version string.
  const TracedItem* tag = trace.find(TracedKind::Label, "v" MORVELLE_PROJECT_VERSION);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->colour, IM_COL32(120, 255, 150, 255));
  EXPECT_FLOAT_EQ(tag->text_size, 11.0f);
}

// A software-rendered frame can stay on screen for seconds, so every layer must be in its place
// in the very first frame that shows it, with a notice anchored above the bar.
TEST(ControlBar, LayersSitInTheirPlacesFromTheirFirstShownFrame) {
  UiInputs in = startup_inputs();
  in.notice = "Opname hersteld: morvelle_2026-03-07_21-05-09.mp4 (7.2 s)";
  HeadlessGui settled;
  settled.settle(in);
  // For each layer a fresh HeadlessGui runs three frames, and its rectangle in every frame where
  // the window is shown must equal the one in the settled run.
  for (const char* name : {kControlBarLayer, kStatusLineLayer, kVersionTagLayer, kNoticeLayer}) {
    SCOPED_TRACE(name);
    HeadlessGui gui;
    const TracedItem* want = settled.trace().layer(name);
    ASSERT_NE(want, nullptr);
    int shown = 0;
    // Three frames are enough to cover the first frame that shows a layer and the one after it.
    for (int frame = 0; frame < 3; ++frame) {
      gui.frame(in);
      const ImGuiWindow* window = ImGui::FindWindowByName(name);
      // A window that ImGui hides or leaves inactive in a frame shows nothing on screen, so that
      // frame is not compared.
      if (!window || window->Hidden || !window->Active) continue;
      ++shown;
      const TracedItem* got = gui.trace().layer(name);
      ASSERT_NE(got, nullptr);
      EXPECT_FLOAT_EQ(got->min.x, want->min.x) << "frame " << frame;
      EXPECT_FLOAT_EQ(got->min.y, want->min.y) << "frame " << frame;
      EXPECT_FLOAT_EQ(got->max.x, want->max.x) << "frame " << frame;
      EXPECT_FLOAT_EQ(got->max.y, want->max.y) << "frame " << frame;
    }
    // At least two of the three frames must show the layer, so it appears by the second frame at
    // the latest.
    EXPECT_GE(shown, 2) << "shown from the second frame on";
  }
}

TEST(ControlBar, PremultipliedFillKeepsItsColourOnceBlended) {
  // ImGui blends straight colours: the converted fill times its alpha must give the stated bytes.
  const ImU32 fill = from_premultiplied(8, 12, 24, 215);
  const ImVec4 c = ImGui::ColorConvertU32ToFloat4(fill);
  // The bar test expects the stored red byte to be 9; 9 × 215 / 255 ≈ 7.6, which rounds back to 8.
  EXPECT_EQ(std::lround(c.x * c.w * 255.0f), 8);
  EXPECT_EQ(std::lround(c.y * c.w * 255.0f), 12);
  EXPECT_EQ(std::lround(c.z * c.w * 255.0f), 24);
  EXPECT_EQ(std::lround(c.w * 255.0f), 215);
}

// Where the full bar fits it keeps its sizes; in a narrower window everything shrinks by one
// factor, so the whole row still fits between the edges.
TEST(ControlBarLayout, FullSizeWhereItFitsOneRowThatFitsElsewhere) {
  const ControlBarLayout full = control_bar_layout(1280.0f);
  // The full widths with their gaps and margins, from the sum below.
  EXPECT_FLOAT_EQ(full.bar_width(), 779.0f) << "14 + 220 + 8 + 1 + 8 + 140 + 8 + 150 + 8 + 110 + 8 + 90 + 14";
  EXPECT_EQ(full.widths, (std::array<float, kBarButtonCount>{220.0f, 140.0f, 150.0f, 110.0f, 90.0f}));
  EXPECT_EQ(full.text_sizes, (std::array<float, kBarButtonCount>{14.0f, 15.0f, 14.0f, 14.0f, 14.0f}));
  EXPECT_FLOAT_EQ(full.button_height, 36.0f);
  // At exactly the full width plus the edge room on both sides, nothing shrinks.
  const float just_fits = full.bar_width() + 2.0f * kBarEdgeRoom;
  EXPECT_EQ(control_bar_layout(just_fits).widths, full.widths);

  float previous = full.bar_width();
  for (const float width : {just_fits - 1.0f, 700.0f, 640.0f, 500.0f}) {
    const ControlBarLayout small = control_bar_layout(width);
    // Sizes are whole points, so up to a point each of the twelve parts is left over.
    EXPECT_LE(small.bar_width(), width - 2.0f * kBarEdgeRoom) << width;
    EXPECT_GE(small.bar_width(), width - 2.0f * kBarEdgeRoom - 12.0f) << width;
    EXPECT_LE(small.bar_width(), previous) << width;
    previous = small.bar_width();
    // With edge room R on each side, every part is meant to scale by (width − 2R) / 779, and each
    // button is compared with its full width times that factor, to within a point.
    const float factor = (width - 2.0f * kBarEdgeRoom) / full.bar_width();
    for (std::size_t i = 0; i < kBarButtonCount; ++i) {
      EXPECT_NEAR(small.widths[i], full.widths[i] * factor, 1.0f) << width;
      // Widths are whole points, which is why the bar may fall up to a point per part short of the
      // room.
      EXPECT_EQ(small.widths[i], std::floor(small.widths[i])) << width;
      EXPECT_GE(small.text_sizes[i], kSmallestTextSize) << width;
      EXPECT_LE(small.text_sizes[i], full.text_sizes[i]) << width;
    }
    // The height scales by the same factor as the widths.
    EXPECT_NEAR(small.button_height, full.button_height * factor, 1.0f) << width;
  }
}

// At the smallest window the program allows every control of the bar is inside it, centred,
// shows its whole label and answers a click; the status line and the matrix panel keep their
// places.
TEST(ControlBar, SmallestWindowShowsEveryControl) {
  // The smallest window size the test checks.
  const ImVec2 smallest(640.0f, 360.0f);
  // The widest label each button can have.
  UiInputs in = startup_inputs();
  // These inputs give each button its longest label: visual 3's name, the recording label "■ Stop
  // opname" and the 9:16 resolution name.
  in.visual = 3;
  in.visual_label = "2026 · Fractal № Three";
  in.resolution_label = "TikTok 9:16";
  in.recording = true;
  const struct {
    const char* text;
    std::function<bool(const UiActions&)> set;
  } buttons[] = {
      {"Visual · 2026 · Fractal № Three  ▲", nullptr},
      {"■ Stop opname", [](const UiActions& a) { return a.toggle_record; }},
      {"Resolutie · TikTok 9:16", [](const UiActions& a) { return a.cycle_resolution; }},
      {"Fullscreen", [](const UiActions& a) { return a.toggle_fullscreen; }},
      {"Sluiten", [](const UiActions& a) { return a.close; }},
  };
  HeadlessGui gui;
  gui.display = smallest;
  gui.settle(in);
  const TracedItem bar = *gui.trace().layer(kControlBarLayer);
  EXPECT_GE(bar.min.x, 0.0f);
  EXPECT_LE(bar.max.x, smallest.x);
  EXPECT_NEAR((bar.min.x + bar.max.x) * 0.5f, smallest.x * 0.5f, 0.5f);
  EXPECT_FLOAT_EQ(bar.max.y, smallest.y - 28.0f);
  // Each label must fit inside its button together with ImGui's frame padding on both sides.
  const float padding = ImGui::GetStyle().FramePadding.x;
  for (const auto& b : buttons) {
    const TracedItem item = button(gui.trace(), b.text);
    EXPECT_GE(item.min.x, bar.min.x) << b.text;
    EXPECT_LE(item.max.x, bar.max.x) << b.text;
    const ImFont* font = gui.gui().fonts().regular(item.text_size);
    const float text_width = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, b.text).x;
    EXPECT_LE(text_width + 2.0f * padding, size_of(item).x) << b.text << " is cut off";
    // The visual button has no action to check here; its menu is checked after the loop.
    if (!b.set) continue;
    const UiActions clicked = gui.click(in, centre_of(item));
    EXPECT_TRUE(b.set(clicked)) << b.text;
  }
  gui.click(in, centre_of(button(gui.trace(), buttons[0].text)));
  EXPECT_NE(gui.trace().layer(kMenuColumn1Layer), nullptr) << "the visual button opens the menu";

  // With visual 4 the matrix controls panel is drawn as well, and it must keep its place even in
  // the smallest window.
  in.visual = 4;
  gui.settle(in);
  const TracedItem* status = gui.trace().layer(kStatusLineLayer);
  ASSERT_NE(status, nullptr);
  EXPECT_FLOAT_EQ(status->min.x, 18.0f);
  EXPECT_FLOAT_EQ(status->min.y, 14.0f);
  const TracedItem* panel = gui.trace().layer(kMatrixControlsLayer);
  ASSERT_NE(panel, nullptr);
  EXPECT_FLOAT_EQ(panel->min.x, 18.0f);
  EXPECT_FLOAT_EQ(panel->max.y, smallest.y - 80.0f);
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
  // While recording, the record button reads "■ Stop opname" in red, and with fullscreen on,
  // "Fullscreen" is replaced by "Venster".
  EXPECT_EQ(record.colour, IM_COL32(255, 90, 90, 255));
  EXPECT_EQ(trace.find(TracedKind::Button, "● Opnemen"), nullptr);
  EXPECT_NE(trace.find(TracedKind::Button, "Venster"), nullptr);
  EXPECT_EQ(trace.find(TracedKind::Button, "Fullscreen"), nullptr);
  EXPECT_NE(trace.find(TracedKind::Button, "Visual · 2026 · Matrix № One  ▲"), nullptr);
  EXPECT_NE(trace.find(TracedKind::Button, "Resolutie · TikTok 9:16"), nullptr);
  // audio_active switches the status mark from ○ to ●, and pulse 12.5 is shown as 1250%.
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
  // Every action flag and optional setting is summed, so a button that sets one extra action shows
  // up as a count of 2.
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
    // The mouse first hovers with the button up, then presses, then releases: the action is
    // expected only on the release.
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
  // The click that opens the menu selects no visual.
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
  // A right-button click on "Sluiten" must not close anything.
  const UiActions actions = gui.click(in, centre_of(button(gui.trace(), "Sluiten")), ImGuiMouseButton_Right);
  EXPECT_FALSE(actions.close);
}

// The text a window drew, read back from its glyph quads: each glyph is four vertices whose first
// and third carry the corners of its place in the font atlas. Spaces draw nothing.
std::string drawn_text(const ImDrawList& list) {
  std::string text;
  const ImVector<ImDrawVert>& v = list.VtxBuffer;
  // Each vertex index is tried as the start of a glyph quad; a vertex that matches no glyph, such
  // as part of a background rectangle, moves the scan on by one.
  for (int i = 0; i + 3 < v.Size; ++i) {
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
      const ImFontGlyph* match = nullptr;
      for (const ImFontGlyph& g : font->Glyphs)
        if (g.Visible && v[i].uv.x == g.U0 && v[i].uv.y == g.V0 && v[i + 2].uv.x == g.U1 && v[i + 2].uv.y == g.V1)
          match = &g;
      // If several glyphs share the same corners, the last one in the font wins.
      if (!match) continue;
      char utf8[5] = {};
      ImTextCharToUtf8(utf8, match->Codepoint);
      text += utf8;
      // Together with the loop's ++i, this skips the other three vertices of the matched quad.
      i += 3;
      break;
    }
  }
  return text;
}

std::string without_spaces(std::string text) {
  // Spaces draw no quad, so they are removed from the expected text before it is compared with
  // drawn_text().
  std::erase(text, ' ');
  return text;
}

TEST(ControlBar, TooltipShowsItsTextWhileHovered) {
  const struct {
    const char* button;
    const char* tooltip;
  } cases[] = {
      {"Resolutie · FullHD", "Wisselt FullHD/4K/9:16 (interne render-resolutie)"},
      {"Fullscreen", "F: schakelt tussen venster en volledig scherm"},
  };
  for (const auto& c : cases) {
    HeadlessGui gui;
    const UiInputs in = startup_inputs();
    gui.settle(in);
    const ImVec2 at = centre_of(button(gui.trace(), c.button));
    // The mouse rests on the button for two frames before the active tooltip windows are read back
    // as text.
    gui.frame(in, at);
    gui.frame(in, at);
    std::vector<std::string> shown;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) shown.push_back(drawn_text(*w->DrawList));
    // Exactly one tooltip is shown, and it holds the button's text.
    EXPECT_EQ(shown, std::vector<std::string>{without_spaces(c.tooltip)}) << c.button;
    // Away from the button the tooltip goes.
    gui.frame(in, ImVec2(640.0f, 200.0f));
    // With the mouse at (640, 200), away from the bar, no tooltip window may remain active.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      EXPECT_FALSE((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) << c.button;
  }
}

// While a song is being rendered, recording and the resolution are locked: their buttons are greyed,
// take no click and say why when hovered; the other buttons work as always.
TEST(ControlBar, LockedButtonsAreGreyedTakeNoClickAndSayWhy) {
  const char* const hint = "Niet beschikbaar";
  HeadlessGui gui;
  UiInputs in = startup_inputs();
  // Setting a hint locks the record and resolution buttons.
  in.locked_hint = hint;
  gui.settle(in);
  const struct {
    const char* text;
    bool locked;
  } rows[] = {{"● Opnemen", true}, {"Resolutie · FullHD", true}, {"Fullscreen", false}};
  for (const auto& row : rows) {
    const TracedItem& b = button(gui.trace(), row.text);
    EXPECT_EQ(b.disabled, row.locked) << row.text;
    const UiActions clicked = gui.click(in, centre_of(b));
    // A locked button's click sets none of the three actions; an unlocked one sets at least one.
    EXPECT_EQ(clicked.toggle_record || clicked.cycle_resolution || clicked.toggle_fullscreen, !row.locked) << row.text;
  }
  const ImVec2 at = centre_of(button(gui.trace(), "● Opnemen"));
  gui.frame(in, at);
  gui.frame(in, at);
  std::vector<std::string> shown;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) shown.push_back(drawn_text(*w->DrawList));
  // Hovering the greyed record button shows the lock hint as its only tooltip.
  EXPECT_EQ(shown, std::vector<std::string>{without_spaces(hint)});
}

// Without sound, hovering over the status line (its ○) names why; with sound it has no tooltip.
TEST(ControlBar, StatusLineTellsWhyThereIsNoSound) {
  const std::string line = "○ audio   0%   ·   0 fps   ·   FullHD   ·   2026 · Fractal № One";
  // A non-empty reason must appear as the status line's tooltip; an empty one must give no tooltip
  // at all.
  for (const std::string reason : {"Audio uitgeschakeld - geen default audio-output (loopback) gevonden", ""}) {
    SCOPED_TRACE(reason);
    HeadlessGui gui;
    UiInputs in = startup_inputs();
    in.audio_off_reason = reason;
    gui.settle(in);
    const TracedItem* status = gui.trace().find(TracedKind::Label, line);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->tooltip, reason);
    const ImVec2 at = centre_of(*status);
    gui.frame(in, at);
    gui.frame(in, at);
    std::vector<std::string> shown;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) shown.push_back(drawn_text(*w->DrawList));
    if (reason.empty()) {
      EXPECT_TRUE(shown.empty());
    } else {
      EXPECT_EQ(shown, std::vector<std::string>{without_spaces(reason)});
    }
  }
}

} // namespace
} // namespace morvelle
