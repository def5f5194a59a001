/*
 * Builds the one-line status text from UiInputs: an activity glyph, the pulse as a whole
 * percentage padded to three characters, then the frame rate, resolution label and visual label
 * between fixed separators.
 */
#include "ui/status_line.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace morvelle {

namespace {
constexpr float kActiveThreshold = 0.5f;
constexpr float kPercent = 100.0f;
constexpr std::size_t kLevelWidth = 3;
} // namespace

std::string_view audio_indicator(float audio_active) { return audio_active > kActiveThreshold ? "●" : "○"; }

std::string audio_level_text(float pulse) {
  const float rounded = std::round(pulse * kPercent);
  std::uint32_t level = 0;
  // The float limit rounds up to 2^32, so this test catches every value the cast could not hold,
  // +infinity included.
  if (rounded >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())) {
    level = std::numeric_limits<std::uint32_t>::max();
  } else if (rounded > 0.0f) { // false for NaN
    level = static_cast<std::uint32_t>(rounded);
  }
  std::string text = std::to_string(level);
  // Pads on the left only: 7 gives "  7", 100 stays "100" and 1234 keeps all four digits.
  if (text.size() < kLevelWidth) text.insert(0, kLevelWidth - text.size(), ' ');
  return text;
}

std::string status_line_text(const UiInputs& inputs) {
  std::string line(audio_indicator(inputs.audio.audio_active));
  line += " audio ";
  line += audio_level_text(inputs.audio.pulse);
  line += "%   ·   ";
  line += std::to_string(inputs.fps);
  line += " fps   ·   ";
  line += inputs.resolution_label;
  line += "   ·   ";
  line += inputs.visual_label;
  return line;
}

} // namespace morvelle
