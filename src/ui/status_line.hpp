#pragma once

#include <string>
#include <string_view>

#include "core/ui_types.hpp"

namespace morvelle {

// "●" while sound was heard recently (audio_active above one half), "○" otherwise.
std::string_view audio_indicator(float audio_active);

// pulse × 100 rounded half away from zero, saturated to an unsigned 32-bit number (negative and
// NaN give 0), right-aligned to three characters and never cut.
std::string audio_level_text(float pulse);

// The whole status line: indicator, level, frame rate, resolution and visual.
std::string status_line_text(const UiInputs& inputs);

} // namespace morvelle
