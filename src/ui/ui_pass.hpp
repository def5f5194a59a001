#pragma once

#include "common/version.hpp"
#include "core/ui_types.hpp"
#include "ui/gui_fonts.hpp"
#include "ui/ui_trace.hpp"

namespace morvelle {

// Layer names (ImGui window names), stable across frames.
inline constexpr const char* kControlBarLayer = "##morvelle_control_bar";
inline constexpr const char* kStatusLineLayer = "##morvelle_status_line";
inline constexpr const char* kVersionTagLayer = "##morvelle_version_tag";

inline constexpr const char* kVersionText = "v" MORVELLE_VERSION;

// Accent text colour of the controls.
inline constexpr ImU32 kAccent = IM_COL32(170, 230, 255, 255);

// The per-frame GUI pass: control bar, status line, version tag, outcome notice, matrix controls
// and visual menu, drawn from `inputs`; `actions` is cleared first and then records what the user asked for.
// Runs inside an ImGui frame (after NewFrame, before Render); event-loop thread only.
void run_ui_pass(const UiInputs& inputs, UiActions& actions, const GuiFonts& fonts, UiTrace* trace = nullptr);

} // namespace morvelle
