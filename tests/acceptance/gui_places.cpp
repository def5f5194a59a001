/*
 * Runs the program's own GUI pass headless from its startup inputs and records where each control
 * was drawn, clicking through the visual menu in the order a user would, because each menu column
 * is only drawn after the click before it. Every click is followed by a settle, so the next lookup
 * reads the frame that the click produced. A missing item or a wrong pick throws, so the caller's
 * ASSERT_NO_THROW fails instead of going on with an empty place.
 */
#include "gui_places.hpp"

#include <stdexcept>
#include <string>

#include "core/catalogue.hpp"
#include "support/headless_gui.hpp"
#include "ui/ui_pass.hpp"
#include "ui/visual_menu.hpp"

namespace morvelle::test {

namespace {

constexpr std::uint32_t kMatrixVisual = visual_number(VisualKind::MatrixOne);

// Throwing stops the plan at the first item the trace lacks, and the message names the label or
// layer that was looked for.
TracedItem need(const TracedItem* item, const std::string& what) {
  if (!item) throw std::runtime_error("the GUI pass drew no " + what);
  return *item;
}

} // namespace

GuiPlaces plan_gui_places() {
  HeadlessGui gui;
  UiInputs in = startup_inputs();
  const auto button = [&](const std::string& text) { return need(gui.trace().find(TracedKind::Button, text), text); };
  const auto layer = [&](const char* name) { return need(gui.trace().layer(name), name); };
  // Returns the actions that the click caused, and settles afterwards so that the next column's
  // buttons are already in the trace.
  const auto click = [&](const TracedItem& item) {
    const UiActions actions = gui.click(in, centre_of(item));
    gui.settle(in);
    return actions;
  };

  GuiPlaces places;
  // The first settle draws the startup frame, which has to exist before any layer or button can be
  // found.
  gui.settle(in);
  places.bar = layer(kControlBarLayer);
  places.status_line = layer(kStatusLineLayer);
  places.version_tag = layer(kVersionTagLayer);
  places.visual_button = button("Visual · " + std::string(visual_display_label(in.visual)) + "  ▲");
  places.record_button = button("● Opnemen");
  places.close_button = button("Sluiten");

  click(places.visual_button);
  places.years_column = layer(kMenuColumn1Layer);
  places.year_2026 = button("2026  ▶");
  click(places.year_2026);
  places.groups_column = layer(kMenuColumn2Layer);
  places.matrix_group = button("Matrix  ▶");
  click(places.matrix_group);
  places.cards_column = layer(kMenuColumn3Layer);
  places.start_dive = button("Start dive");
  const UiActions started = click(places.start_dive);
  // Start dive has to select the matrix visual, because the tests that follow depend on the
  // matrix's controls being shown.
  if (started.select_visual != kMatrixVisual) throw std::runtime_error("Start dive did not pick the matrix");

  // The chosen visual is put back into the inputs, so the next settle draws the matrix's own
  // controls layer.
  in.visual = kMatrixVisual;
  in.visual_label = std::string(visual_display_label(kMatrixVisual));
  gui.settle(in);
  places.matrix_controls = layer(kMatrixControlsLayer);
  return places;
}

} // namespace morvelle::test
