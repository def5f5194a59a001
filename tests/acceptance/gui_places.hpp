#pragma once

#include "ui/ui_trace.hpp"

namespace morvelle::test {

// Where the program's controls lie in its 1280 x 720 window, found by running the program's own
// GUI pass headless through the same clicks a user makes: the menu's columns only exist once
// the previous click is made, and their places follow from what the earlier columns drew.
struct GuiPlaces {
  TracedItem bar;
  TracedItem status_line;
  TracedItem version_tag;
  TracedItem visual_button;
  TracedItem record_button;
  TracedItem close_button;
  TracedItem years_column;
  TracedItem year_2026;
  TracedItem groups_column;
  TracedItem matrix_group;
  TracedItem cards_column;
  TracedItem start_dive;
  TracedItem matrix_controls;
};

GuiPlaces plan_gui_places();

} // namespace morvelle::test
