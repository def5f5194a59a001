/*
 * Drives the visual picker and the matrix controls through HeadlessGui, reading positions, colours
 * and states back from the trace of the last drawn frame. The OpenMenu fixture settles the GUI,
 * clicks the visual button and settles again, so each of its tests starts with column 1 open. Each
 * helper click is followed by a settle, so the next trace shows its result. Menu columns open left
 * to right: a year opens column 2 with its groups, a group opens column 3 with cards, and a card
 * button reports select_visual and closes the menu. The MatrixControls tests build their own GUI
 * and check the slider panel.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <string>

#include "support/headless_gui.hpp"
#include "ui/ui_pass.hpp"
#include "ui/visual_menu.hpp"

namespace morvelle {
namespace {

using test::centre_of;
using test::HeadlessGui;
using test::startup_inputs;

// Expected colours: accent for an enabled entry that is not chosen, white for the chosen entry or
// the current visual's title, grey for labels and for the year without groups.
constexpr ImU32 kAccentText = IM_COL32(170, 230, 255, 255);
constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kGreyText = IM_COL32(150, 150, 175, 255);
// Button text for the startup visual; tests that change in.visual after SetUp never look this
// button up again.
const std::string kVisualButton = "Visual · 2026 · Fractal № One  ▲";

// A GUI with the visual menu open, driven by clicks on what the last frame drew.
class OpenMenu : public ::testing::Test {
protected:
  // Settling before the click gives a trace to aim at, and settling after it lets the open menu be
  // drawn and traced.
  void SetUp() override {
    gui.settle(in);
    click(TracedKind::Button, kVisualButton);
    gui.settle(in);
  }

  const TracedItem* find(TracedKind kind, const std::string& text) { return gui.trace().find(kind, text); }
  // Throws instead of returning null, so an item that was not drawn stops the test with its text.
  const TracedItem& item(TracedKind kind, const std::string& text) {
    const TracedItem* found = find(kind, text);
    if (!found) throw std::runtime_error("not drawn: " + text);
    return *found;
  }
  // Aims at the centre of the item as last traced, then settles; the returned actions are those
  // gui.click reported, before settling.
  UiActions click(TracedKind kind, const std::string& text) {
    const UiActions actions = gui.click(in, centre_of(item(kind, text)));
    gui.settle(in);
    return actions;
  }
  UiActions click_at(ImVec2 at, int button = 0) {
    const UiActions actions = gui.click(in, at, button);
    gui.settle(in);
    return actions;
  }
  // The menu counts as open while its first column appears in the trace.
  bool open() { return gui.trace().layer(kMenuColumn1Layer) != nullptr; }
  bool has(const char* layer) { return gui.trace().layer(layer) != nullptr; }

  HeadlessGui gui;
  UiInputs in = startup_inputs();
};

TEST_F(OpenMenu, FirstOpeningShowsOnlyTheYearsWithNothingChosen) {
  EXPECT_TRUE(has(kMenuColumn1Layer));
  EXPECT_FALSE(has(kMenuColumn2Layer));
  EXPECT_FALSE(has(kMenuColumn3Layer));
  const TracedItem& y2026 = item(TracedKind::Button, "2026  ▶");
  const TracedItem& y2027 = item(TracedKind::Button, "2027  ▶");
  EXPECT_FALSE(y2026.selected);
  EXPECT_FALSE(y2027.selected);
  // Before any choice the year with groups is accent and the empty year grey, and neither is
  // selected.
  EXPECT_EQ(y2026.colour, kAccentText);
  EXPECT_EQ(y2027.colour, kGreyText);
  EXPECT_FLOAT_EQ(y2026.max.x - y2026.min.x, 110.0f);
  EXPECT_FLOAT_EQ(y2026.max.y - y2026.min.y, 26.0f);
  EXPECT_FLOAT_EQ(y2026.text_size, 13.0f);
  EXPECT_FLOAT_EQ(y2026.rounding, 6.0f);
  EXPECT_LT(y2026.min.y, y2027.min.y) << "2026 comes first";

  // Column 1 sits 6 points above the visual button, left edges aligned.
  const TracedItem& button = item(TracedKind::Button, kVisualButton);
  const TracedItem* column1 = gui.trace().layer(kMenuColumn1Layer);
  EXPECT_FLOAT_EQ(column1->min.x, button.min.x);
  EXPECT_FLOAT_EQ(column1->max.y, button.min.y - 6.0f);
  // At least the 120-point minimum content width plus 12 points of margins.
  EXPECT_GE(column1->max.x - column1->min.x, 120.0f + 12.0f) << "minimum content width plus margins";
}

// Esc closes the open menu first: the GUI says a menu was open only once.
TEST_F(OpenMenu, ClosingItAsEscDoes) {
  ASSERT_TRUE(open());
  // close_menu returns true only when it closed something, so the second call below finds nothing
  // and returns false.
  EXPECT_TRUE(gui.gui().close_menu());
  gui.settle(in);
  EXPECT_FALSE(open());
  EXPECT_FALSE(gui.gui().close_menu()) << "nothing was open any more";
  click(TracedKind::Button, kVisualButton);
  EXPECT_TRUE(open()) << "the button opens it again";
}

TEST_F(OpenMenu, ChoosingYearsGroupsAndCards) {
  click(TracedKind::Button, "2026  ▶");
  ASSERT_TRUE(has(kMenuColumn2Layer));
  EXPECT_FALSE(has(kMenuColumn3Layer));
  EXPECT_TRUE(item(TracedKind::Button, "2026  ▶").selected);
  EXPECT_EQ(item(TracedKind::Button, "2026  ▶").colour, kWhite);
  const TracedItem& year_label = item(TracedKind::Label, "2026");
  EXPECT_EQ(year_label.colour, kGreyText);
  EXPECT_FLOAT_EQ(year_label.text_size, 11.0f);
  const TracedItem* column1 = gui.trace().layer(kMenuColumn1Layer);
  const TracedItem* column2 = gui.trace().layer(kMenuColumn2Layer);
  // Column 2 starts 6 points right of column 1 and shares its top, the same 6-point gap that
  // separates column 1 from the button.
  EXPECT_FLOAT_EQ(column2->min.x, column1->max.x + 6.0f);
  EXPECT_FLOAT_EQ(column2->min.y, column1->min.y);
  const TracedItem& fractals = item(TracedKind::Button, "Fractals  ▶");
  EXPECT_FLOAT_EQ(fractals.max.x - fractals.min.x, 120.0f);
  EXPECT_FALSE(fractals.selected);
  EXPECT_EQ(fractals.colour, kAccentText);
  EXPECT_LT(fractals.min.y, item(TracedKind::Button, "Matrix  ▶").min.y);

  click(TracedKind::Button, "Fractals  ▶");
  ASSERT_TRUE(has(kMenuColumn3Layer));
  EXPECT_TRUE(item(TracedKind::Button, "Fractals  ▶").selected);
  EXPECT_EQ(item(TracedKind::Button, "Fractals  ▶").colour, kWhite);
  const TracedItem* column3 = gui.trace().layer(kMenuColumn3Layer);
  column2 = gui.trace().layer(kMenuColumn2Layer);
  EXPECT_FLOAT_EQ(column3->min.x, column2->max.x + 6.0f);
  // Three cards are taller than the room below column 2's top: the column moves up to stay inside.
  EXPECT_LT(column3->min.y, column2->min.y);
  // Column 3 is moved up until its bottom meets the display bottom exactly, not merely stays
  // inside it.
  EXPECT_FLOAT_EQ(column3->max.y, HeadlessGui::kDisplay.y);
  // Visual 1 is current: its card has a white title and restarts, the others start.
  const TracedItem& one = item(TracedKind::Label, "Fractal № One");
  EXPECT_EQ(one.colour, kWhite);
  EXPECT_TRUE(one.strong);
  EXPECT_FLOAT_EQ(one.text_size, 15.0f);
  EXPECT_EQ(item(TracedKind::Label, "Fractal № Two").colour, kAccentText);
  EXPECT_EQ(item(TracedKind::Label, "Deep zoom · andere regio per song · kleuren op de beat").colour,
            IM_COL32(170, 190, 215, 255));
  EXPECT_NE(find(TracedKind::Label, "Droomvlucht · seahorse valleys · filaments"), nullptr);
  EXPECT_NE(find(TracedKind::Label, "Trip · mandela swirl · muziek ademt mee"), nullptr);
  // Counts only column 3 items: three cards with visual 1 current give two start buttons, one
  // restart button and two separators.
  int starts = 0, restarts = 0, separators = 0;
  for (const auto& i : gui.trace().items) {
    if (i.layer != kMenuColumn3Layer) continue;
    starts += i.kind == TracedKind::Button && i.text == "Start dive";
    restarts += i.kind == TracedKind::Button && i.text == "Herstart dive";
    separators += i.kind == TracedKind::Separator;
    if (i.kind == TracedKind::Button) {
      // Every card button, start or restart, is 190 by 28 and accent coloured.
      EXPECT_FLOAT_EQ(i.max.x - i.min.x, 190.0f);
      EXPECT_FLOAT_EQ(i.max.y - i.min.y, 28.0f);
      EXPECT_EQ(i.colour, kAccentText);
    }
  }
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(separators, 2);

  // The matrix group shows its one card, in a column aligned to column 2's top.
  click(TracedKind::Button, "Matrix  ▶");
  // A single card fits, so column 3 keeps column 2's top instead of moving up.
  EXPECT_FLOAT_EQ(gui.trace().layer(kMenuColumn3Layer)->min.y, gui.trace().layer(kMenuColumn2Layer)->min.y);
  EXPECT_NE(find(TracedKind::Label, "Matrix № One"), nullptr);
  EXPECT_NE(find(TracedKind::Label, "Matrix regen · contrastrijkere vallende code"), nullptr);
  EXPECT_EQ(find(TracedKind::Label, "Fractal № One"), nullptr);

  // "Start dive" selects visual 4 and closes the menu.
  const UiActions started = click(TracedKind::Button, "Start dive");
  // The matrix card reports visual 4, the number the matrix control tests use.
  EXPECT_EQ(started.select_visual, 4u);
  EXPECT_FALSE(open());
}

TEST_F(OpenMenu, TheCurrentVisualRestartsFromItsCard) {
  // Making visual 2 current moves the white title and the restart button to its card.
  in.visual = 2;
  in.visual_label = "2026 · Fractal № Two";
  gui.settle(in);
  click(TracedKind::Button, "2026  ▶");
  click(TracedKind::Button, "Fractals  ▶");
  EXPECT_EQ(item(TracedKind::Label, "Fractal № Two").colour, kWhite);
  EXPECT_EQ(item(TracedKind::Label, "Fractal № One").colour, kAccentText);
  const UiActions restarted = click(TracedKind::Button, "Herstart dive");
  EXPECT_EQ(restarted.select_visual, 2u);
  EXPECT_FALSE(open());
}

TEST_F(OpenMenu, Year2027IsComingAndHidesTheGroups) {
  click(TracedKind::Button, "2026  ▶");
  click(TracedKind::Button, "Matrix  ▶");
  ASSERT_TRUE(has(kMenuColumn3Layer));
  // Choosing the empty year while a group is open drops column 3 and shows a grey italic
  // placeholder in column 2 in place of group buttons.
  click(TracedKind::Button, "2027  ▶");
  EXPECT_TRUE(has(kMenuColumn2Layer));
  EXPECT_FALSE(has(kMenuColumn3Layer));
  EXPECT_TRUE(item(TracedKind::Button, "2027  ▶").selected);
  EXPECT_EQ(item(TracedKind::Button, "2027  ▶").colour, kGreyText);
  EXPECT_NE(find(TracedKind::Label, "2027"), nullptr);
  const TracedItem& coming = item(TracedKind::Label, "Komt eraan...");
  EXPECT_TRUE(coming.italic);
  EXPECT_EQ(coming.colour, kGreyText);
  EXPECT_EQ(find(TracedKind::Button, "Fractals  ▶"), nullptr);

  // Back to 2026: the earlier group is gone until one is picked again.
  click(TracedKind::Button, "2026  ▶");
  EXPECT_TRUE(has(kMenuColumn2Layer));
  EXPECT_FALSE(has(kMenuColumn3Layer));
  // Returning to the first year does not restore the earlier group: Matrix is not selected and
  // column 3 stays closed.
  EXPECT_FALSE(item(TracedKind::Button, "Matrix  ▶").selected);
}

TEST_F(OpenMenu, ClicksInsideKeepItOpenAClickOutsideClosesIt) {
  click(TracedKind::Button, "2026  ▶");
  click(TracedKind::Button, "Fractals  ▶");
  for (const char* layer : {kMenuColumn1Layer, kMenuColumn2Layer, kMenuColumn3Layer}) {
    const TracedItem* column = gui.trace().layer(layer);
    ASSERT_NE(column, nullptr);
    // An empty spot near the corner, and the very edge.
    click_at(ImVec2(column->min.x + 2.0f, column->max.y - 2.0f));
    EXPECT_TRUE(open()) << layer;
    click_at(ImVec2(column->max.x, column->max.y));
    EXPECT_TRUE(open()) << layer << " edge";
  }
  // A secondary click elsewhere closes it, and the choices outlive closing.
  click_at(ImVec2(640.0f, 200.0f), ImGuiMouseButton_Right);
  EXPECT_FALSE(open());
  click(TracedKind::Button, kVisualButton);
  EXPECT_TRUE(has(kMenuColumn3Layer));
  click_at(ImVec2(640.0f, 200.0f));
  EXPECT_FALSE(open());
}

// Only a completed click outside closes the menu: the release that ends a drag does not, whether
// the drag pulled a slider outside the menu or started on a card and wandered off it.
TEST_F(OpenMenu, DragsEndingOutsideKeepItOpen) {
  in.visual = 4;
  in.visual_label = "2026 · Matrix № One";
  gui.settle(in);
  click(TracedKind::Button, "2026  ▶");
  click(TracedKind::Button, "Matrix  ▶");
  ASSERT_TRUE(has(kMenuColumn3Layer));
  const ImVec2 speed = centre_of(item(TracedKind::Slider, "Speed"));
  const ImVec2 card = centre_of(item(TracedKind::Button, "Herstart dive"));
  const struct {
    const char* what;
    ImVec2 from, to;
  } drags[] = {
      {"a slider pulled", speed, ImVec2(speed.x + 60.0f, speed.y)},
      {"a press that left a card", card, ImVec2(640.0f, 200.0f)},
  };
  for (const auto& drag : drags) {
    // Release, press, move with the button held, release: the press and the release land at
    // different positions in separate frames.
    gui.frame(in, drag.from, false);
    gui.frame(in, drag.from, true);
    gui.frame(in, drag.to, true);
    const UiActions released = gui.frame(in, drag.to, false);
    gui.settle(in);
    EXPECT_TRUE(open()) << drag.what;
    // No visual is selected either, though the second drag began on a card's button.
    EXPECT_FALSE(released.select_visual) << drag.what;
  }
  // Press and release in one frame's time, far apart, are a drag too.
  gui.frame(in, speed, false);
  gui.frame(in, speed, true);
  gui.frame(in, ImVec2(speed.x + 60.0f, speed.y), false);
  gui.settle(in);
  EXPECT_TRUE(open());
  // A plain click at the drags' end point does close the menu, so that point is outside it.
  click_at(ImVec2(640.0f, 200.0f));
  EXPECT_FALSE(open()) << "a click at the end point of the drags";
}

TEST_F(OpenMenu, PointerOutsideWithoutAClickKeepsItOpen) {
  gui.frame(in, ImVec2(640.0f, 200.0f), false);
  gui.frame(in, ImVec2(10.0f, 10.0f), false);
  // A frame without a pointer position, as when the pointer has left the display.
  gui.frame(in, std::nullopt, false);
  EXPECT_TRUE(open());
}

TEST(MatrixControls, OnlyForTheMatrixVisual) {
  for (std::uint32_t visual : {1u, 2u, 3u, 4u, 5u}) {
    HeadlessGui gui;
    UiInputs in = startup_inputs();
    in.visual = visual;
    gui.settle(in);
    // Only visual numbers above 3, here 4 and 5, get the controls panel.
    EXPECT_EQ(gui.trace().layer(kMatrixControlsLayer) != nullptr, visual > 3) << visual;
  }
}

TEST(MatrixControls, LayoutAndStartingValues) {
  HeadlessGui gui;
  UiInputs in = startup_inputs();
  in.visual = 4;
  in.mx_glow = 2.5f;
  gui.settle(in);
  const UiTrace& trace = gui.trace();
  const TracedItem* panel = trace.layer(kMatrixControlsLayer);
  ASSERT_NE(panel, nullptr);
  // The panel sits 18 points from the left and ends 80 points above the display bottom; its width
  // holds 220 points of content plus 24 of margins.
  EXPECT_FLOAT_EQ(panel->min.x, 18.0f);
  EXPECT_FLOAT_EQ(panel->max.y, HeadlessGui::kDisplay.y - 80.0f);
  EXPECT_EQ(panel->colour, IM_COL32(8, 12, 24, 210));
  EXPECT_EQ(panel->stroke, IM_COL32(0, 180, 80, 255));
  EXPECT_GE(panel->max.x - panel->min.x, 220.0f + 24.0f);
  const TracedItem* title = trace.find(TracedKind::Label, "Matrix controls");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->colour, IM_COL32(0, 220, 80, 255));
  EXPECT_FLOAT_EQ(title->text_size, 12.0f);
  const struct {
    const char* name;
    float value;
  } rows[] = {{"Speed", 1.0f}, {"Glow", 2.5f}, {"Intensity", 1.0f}};
  // Each row must start below the previous slider's bottom, beginning under the title, so the rows
  // stack downward as Speed, Glow, Intensity.
  float previous_y = title->max.y;
  for (const auto& row : rows) {
    const TracedItem* slider = trace.find(TracedKind::Slider, row.name);
    const TracedItem* label = trace.find(TracedKind::Label, row.name);
    ASSERT_NE(slider, nullptr) << row.name;
    ASSERT_NE(label, nullptr) << row.name;
    // Only Glow takes its value from in.mx_glow here; Speed and Intensity show their startup value
    // 1.0, and all three run from 0.2 to 3.0.
    EXPECT_FLOAT_EQ(slider->value, row.value);
    EXPECT_FLOAT_EQ(slider->min_value, 0.2f);
    EXPECT_FLOAT_EQ(slider->max_value, 3.0f);
    EXPECT_EQ(label->colour, kGreyText);
    EXPECT_FLOAT_EQ(label->text_size, 11.0f);
    EXPECT_GT(slider->min.x, label->max.x) << row.name << ": label and slider share a row";
    EXPECT_GT(slider->min.y, previous_y) << row.name;
    previous_y = slider->max.y;
  }
}

TEST(MatrixControls, DraggingPastTheEndsClampsAndReportsTheValue) {
  HeadlessGui gui;
  UiInputs in = startup_inputs();
  in.visual = 4;
  gui.settle(in);
  const TracedItem speed = *gui.trace().find(TracedKind::Slider, "Speed");
  const ImVec2 grab = centre_of(speed);
  gui.frame(in, grab, false);
  gui.frame(in, grab, true);
  // Dragging 300 points past the right end clamps to the maximum 3.0 and reports only set_speed.
  const UiActions high = gui.frame(in, ImVec2(speed.max.x + 300.0f, grab.y), true);
  ASSERT_TRUE(high.set_speed);
  EXPECT_FLOAT_EQ(*high.set_speed, 3.0f);
  EXPECT_FALSE(high.set_glow);
  EXPECT_FALSE(high.set_intensity);
  // Feeding the reported value back as in.mx_speed does what a caller would, so the drag to the
  // left end starts from 3.0 and clamps to 0.2.
  in.mx_speed = *high.set_speed;
  const UiActions low = gui.frame(in, ImVec2(speed.min.x - 300.0f, grab.y), true);
  ASSERT_TRUE(low.set_speed);
  EXPECT_FLOAT_EQ(*low.set_speed, 0.2f);
  in.mx_speed = *low.set_speed;
  gui.frame(in, ImVec2(speed.min.x - 300.0f, grab.y), false);
  // Once the inputs match the slider and nothing moves, no set_speed is reported.
  EXPECT_FALSE(gui.frame(in).set_speed) << "no change, no value";
}

TEST(MatrixControls, TypingIntoASliderTakesTheKeyboard) {
  HeadlessGui gui;
  UiInputs in = startup_inputs();
  in.visual = 4;
  gui.settle(in);
  EXPECT_FALSE(gui.gui().wants_keyboard());
  const ImVec2 at = centre_of(*gui.trace().find(TracedKind::Slider, "Glow"));
  // Ctrl+click turns the slider into a text field, which then has the keyboard.
  ImGui::GetIO().KeyCtrl = true;
  gui.click(in, at);
  ImGui::GetIO().KeyCtrl = false;
  gui.frame(in, at);
  EXPECT_TRUE(gui.gui().wants_keyboard());
  // A click elsewhere gives it back.
  gui.click(in, ImVec2(640.0f, 200.0f));
  gui.frame(in);
  EXPECT_FALSE(gui.gui().wants_keyboard());
}

} // namespace
} // namespace morvelle
