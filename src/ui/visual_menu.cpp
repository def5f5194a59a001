/*
 * Draws the cascading visual menu as up to three foreground columns: years above the visual
 * button, groups for the chosen year to its right, then cards whose start buttons pick a visual.
 * The open flag, chosen year and chosen group live in an ImGuiStorage reached through MenuStorage,
 * so they last from frame to frame. draw_visual_menu reads that state again after each column, so
 * a click takes effect in the same frame. The menu closes when a card is started or when a click
 * lands outside the button and all open columns. The matrix slider layer is drawn here too.
 */
#include "ui/visual_menu.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include <imgui_internal.h>

#include "ui/ui_pass.hpp"

namespace morvelle {

namespace {

constexpr ImU32 kChosenWhite = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kGrey = IM_COL32(150, 150, 175, 255);
constexpr ImU32 kDescription = IM_COL32(170, 190, 215, 255);
constexpr ImU32 kMatrixTitle = IM_COL32(0, 220, 80, 255);

constexpr float kColumnGap = 6.0f;
constexpr std::uint32_t kYearNow = 2026;
constexpr std::uint32_t kYearNext = 2027;
// Group ids start at 1 because 0 in storage means no group is chosen.
constexpr std::uint32_t kGroupFractals = 1;
constexpr std::uint32_t kGroupMatrix = 2;

struct Card {
  std::uint32_t visual;
  const char* title;
  const char* description;
};
// A card's visual number is what its start button reports as the selection.
constexpr std::array<Card, 3> kFractalCards = {{
    {1, "Fractal № One", "Deep zoom · andere regio per song · kleuren op de beat"},
    {2, "Fractal № Two", "Droomvlucht · seahorse valleys · filaments"},
    {3, "Fractal № Three", "Trip · mandela swirl · muziek ademt mee"},
}};
constexpr std::array<Card, 1> kMatrixCards = {{
    {4, "Matrix № One", "Matrix regen · contrastrijkere vallende code"},
}};

// Keys in ImGui's storage; any distinct, stable ids serve.
const ImGuiID kMenuOpenKey = ImHashStr("morvelle/menu_open");
const ImGuiID kChosenYearKey = ImHashStr("morvelle/chosen_year");
const ImGuiID kChosenGroupKey = ImHashStr("morvelle/chosen_group");

// Columns are foreground layers, so they lie above the bar; min_width keeps a column from
// shrinking below that width of content.
LayerStyle column_style(float margin, float min_width) {
  LayerStyle s;
  s.fill = from_premultiplied(8, 12, 24, 240);
  s.stroke = IM_COL32(80, 140, 220, 255);
  s.rounding = 10.0f;
  s.margin = ImVec2(margin, margin);
  s.min_width = min_width;
  s.foreground = true;
  return s;
}

LayerStyle matrix_style() {
  LayerStyle s;
  s.fill = IM_COL32(8, 12, 24, 210);
  s.stroke = IM_COL32(0, 180, 80, 255);
  s.rounding = 10.0f;
  s.margin = ImVec2(12.0f, 8.0f);
  s.min_width = 220.0f;
  s.foreground = true;
  return s;
}

Rect draw_years(UiCanvas& canvas, const Rect& button, MenuStorage& menu) {
  // Pivot (0, 1) puts the column's bottom-left corner kColumnGap above the button's top-left, so
  // the column grows upward from the bar.
  canvas.begin_layer(kMenuColumn1Layer, column_style(6.0f, 120.0f), ImVec2(button.min.x, button.min.y - kColumnGap),
                     ImVec2(0.0f, 1.0f));
  for (const std::uint32_t year : {kYearNow, kYearNext}) {
    const bool chosen = menu.chosen_year() == year;
    // Only kYearNow is accented (white once chosen); the other year is always grey but still
    // clickable.
    const ImU32 colour = year == kYearNow ? (chosen ? kChosenWhite : kAccent) : kGrey;
    const std::string id = "year" + std::to_string(year);
    if (canvas.button(id.c_str(), std::to_string(year) + "  ▶", {.size = 13.0f, .colour = colour},
                      ImVec2(110.0f, 26.0f), 6.0f, chosen)) {
      // The group is reset with every year click, so a group chosen under one year never carries
      // over, even when the same year is clicked again.
      menu.set_chosen_year(year);
      menu.set_chosen_group(0);
    }
  }
  return canvas.end_layer();
}

Rect draw_groups(UiCanvas& canvas, const Rect& column1, MenuStorage& menu) {
  // Top-aligned with column 1, kColumnGap to its right.
  canvas.begin_layer(kMenuColumn2Layer, column_style(6.0f, 130.0f), ImVec2(column1.max.x + kColumnGap, column1.min.y),
                     ImVec2(0.0f, 0.0f));
  // Read after draw_years stored any year clicked this frame.
  const std::uint32_t year = menu.chosen_year();
  canvas.label(std::to_string(year), {.size = 11.0f, .colour = kGrey});
  if (year == kYearNow) {
    const std::pair<std::uint32_t, const char*> groups[] = {{kGroupFractals, "Fractals"}, {kGroupMatrix, "Matrix"}};
    for (const auto& [group, name] : groups) {
      const bool chosen = menu.chosen_group() == group;
      const std::string id = "group" + std::to_string(group);
      if (canvas.button(id.c_str(), std::string(name) + "  ▶",
                        {.size = 13.0f, .colour = chosen ? kChosenWhite : kAccent}, ImVec2(120.0f, 26.0f), 6.0f,
                        chosen))
        menu.set_chosen_group(group);
    }
  } else {
    canvas.label("Komt eraan...", {.size = kDefaultTextSize, .colour = kGrey, .italic = true});
  }
  return canvas.end_layer();
}

// Draws one card; true when its start button was clicked.
bool draw_card(UiCanvas& canvas, const Card& card, std::uint32_t current_visual) {
  const bool current = card.visual == current_visual;
  // The current visual's title is white and its button reads as a restart; the others are
  // accented.
  canvas.label(card.title, {.size = 15.0f, .colour = current ? kChosenWhite : kAccent, .strong = true});
  canvas.space(2.0f);
  canvas.label(card.description, {.size = 11.0f, .colour = kDescription});
  canvas.space(8.0f);
  // The id comes from the visual number, so the button keeps one identity while its text switches.
  const std::string id = "card" + std::to_string(card.visual);
  return canvas.button(id.c_str(), current ? "Herstart dive" : "Start dive", {.size = 13.0f, .colour = kAccent},
                       ImVec2(190.0f, 28.0f), 8.0f);
}

Rect draw_cards(UiCanvas& canvas, const Rect& column2, std::uint32_t group, std::uint32_t current_visual,
                MenuOutcome& outcome) {
  canvas.begin_layer(kMenuColumn3Layer, column_style(10.0f, 210.0f), ImVec2(column2.max.x + kColumnGap, column2.min.y),
                     ImVec2(0.0f, 0.0f));
  // Any group other than kGroupFractals shows the matrix cards; draw_visual_menu calls this only
  // with a non-zero group.
  const std::span<const Card> cards =
      group == kGroupFractals ? std::span<const Card>(kFractalCards) : std::span<const Card>(kMatrixCards);
  for (std::size_t i = 0; i < cards.size(); ++i) {
    // The spacing and separator go between cards, never before the first.
    if (i > 0) {
      canvas.space(4.0f);
      canvas.separator(false);
      canvas.space(4.0f);
    }
    if (draw_card(canvas, cards[i], current_visual)) {
      // Both are set; draw_visual_menu then closes the menu in storage.
      outcome.selection = cards[i].visual;
      outcome.close_request = true;
    }
  }
  return canvas.end_layer();
}

bool inside_any(std::span<const Rect> areas, ImVec2 p) {
  return std::any_of(areas.begin(), areas.end(), [&](const Rect& area) { return area.contains(p); });
}

// Whether any pointer button completed a click this frame at a known position outside all of
// `areas`. A click is a press and its release without a drag in between, both outside: the end of
// a drag (a slider pulled, a press that wandered off a card) is no click.
bool clicked_outside(std::span<const Rect> areas) {
  // Without a valid pointer position no click can be placed, so none counts.
  if (!ImGui::IsMousePosValid()) return false;
  const ImGuiIO& io = ImGui::GetIO();
  // Squared so it can be compared with ImLengthSqr without a square root; a threshold of 6 points
  // gives 36.
  const float threshold = io.MouseDragThreshold * io.MouseDragThreshold;
  // Every pointer button counts, not only the primary one.
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) {
    if (!ImGui::IsMouseReleased(b)) continue;
    // Moved while held, or between the press and the release seen in one frame.
    const bool dragged =
        ImGui::IsMouseDragPastThreshold(b) || ImLengthSqr(ImVec2(io.MousePos.x - io.MouseClickedPos[b].x,
                                                                 io.MousePos.y - io.MouseClickedPos[b].y)) >= threshold;
    // Both ends must lie outside, so a press inside a column that is released outside it, or the
    // reverse, leaves the menu open.
    if (!dragged && !inside_any(areas, io.MousePos) && !inside_any(areas, io.MouseClickedPos[b])) return true;
  }
  return false;
}

} // namespace

// Missing keys read as false and 0, which mean closed and nothing chosen.
bool MenuStorage::open() const { return storage_.GetBool(kMenuOpenKey, false); }
void MenuStorage::set_open(bool open) { storage_.SetBool(kMenuOpenKey, open); }
std::uint32_t MenuStorage::chosen_year() const {
  return static_cast<std::uint32_t>(storage_.GetInt(kChosenYearKey, 0));
}
void MenuStorage::set_chosen_year(std::uint32_t year) { storage_.SetInt(kChosenYearKey, static_cast<int>(year)); }
std::uint32_t MenuStorage::chosen_group() const {
  return static_cast<std::uint32_t>(storage_.GetInt(kChosenGroupKey, 0));
}
void MenuStorage::set_chosen_group(std::uint32_t group) { storage_.SetInt(kChosenGroupKey, static_cast<int>(group)); }

// The MenuStorage is taken by value but holds a reference, so its writes reach the caller's
// storage.
MenuOutcome draw_visual_menu(UiCanvas& canvas, const Rect& button, std::uint32_t current_visual, MenuStorage menu) {
  MenuOutcome outcome;
  // Room for the button and at most three columns; area_count tracks how many are filled.
  std::array<Rect, 4> areas{button};
  std::size_t area_count = 1;

  const Rect column1 = draw_years(canvas, button, menu);
  areas[area_count++] = column1;
  // Re-read after draw_years, so a year clicked this frame opens column 2 at once.
  if (menu.chosen_year() != 0) {
    const Rect column2 = draw_groups(canvas, column1, menu);
    areas[area_count++] = column2;
    // A year other than the current one has no groups, whatever was chosen before.
    if (menu.chosen_year() == kYearNow && menu.chosen_group() != 0)
      areas[area_count++] = draw_cards(canvas, column2, menu.chosen_group(), current_visual, outcome);
  }

  // Checked after the columns are drawn, so their buttons have handled this frame's click first;
  // the closed menu is gone from the next frame on.
  if (outcome.close_request || clicked_outside(std::span<const Rect>(areas.data(), area_count))) menu.set_open(false);
  return outcome;
}

void draw_matrix_controls(UiCanvas& canvas, const UiInputs& inputs, UiActions& actions) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Anchored by its bottom-left corner, a fixed distance above the display's bottom edge.
  canvas.begin_layer(kMatrixControlsLayer, matrix_style(), ImVec2(18.0f, display.y - 80.0f), ImVec2(0.0f, 1.0f));
  canvas.label("Matrix controls", {.size = 12.0f, .colour = kMatrixTitle});
  canvas.space(4.0f);
  const TextStyle row_label{.size = 11.0f, .colour = kGrey};
  // Each row is a label and its slider on one line; the slider's "##" id shows no label of its
  // own, and the action is written only when the value changed.
  const auto row = [&](const char* name, const char* id, float value, std::optional<float>& target) {
    canvas.label(name, row_label);
    ImGui::SameLine();
    if (auto changed = canvas.slider(id, name, value, kMatrixMin, kMatrixMax)) target = changed;
  };
  row("Speed", "##speed", inputs.mx_speed, actions.set_speed);
  row("Glow", "##glow", inputs.mx_glow, actions.set_glow);
  row("Intensity", "##intensity", inputs.mx_intensity, actions.set_intensity);
  canvas.end_layer();
}

} // namespace morvelle
