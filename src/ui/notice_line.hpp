#pragma once

#include <string_view>

#include "ui/ui_canvas.hpp"

namespace morvelle {

inline constexpr const char* kNoticeLayer = "##morvelle_notice";

// The outcome notice: one line centred just above the control bar, drawn after the bar in the
// same pass. Window only, like every layer of the GUI.
void draw_notice(UiCanvas& canvas, const GuiFonts& fonts, std::string_view text);

} // namespace morvelle
