#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/audio_features.hpp"

namespace morvelle {

// Snapshot of the application state that the GUI pass draws from.
struct UiInputs {
  bool recording = false;
  std::string resolution_label;
  std::string visual_label;
  bool fullscreen = false;
  AudioFeatures audio;
  std::uint32_t fps = 0;
  std::uint32_t visual = 1;
  float mx_speed = 1.0f;
  float mx_glow = 1.0f;
  float mx_intensity = 1.0f;
  // A short outcome to show above the control bar (a recording saved or stopped by an error,
  // recordings recovered); empty when there is none.
  std::string notice;
  // Why system-audio capture does not run ("Audio uitgeschakeld - ..."); empty while it runs.
  std::string audio_off_reason;
  // Why recording and the resolution cannot be changed now (a song is being rendered): their
  // buttons are greyed and say this when hovered. Empty when they can.
  std::string locked_hint;
};

// What the user asked for during one GUI pass; applied by the frame loop after rendering.
struct UiActions {
  std::optional<std::uint32_t> select_visual;
  std::optional<float> set_speed;
  std::optional<float> set_glow;
  std::optional<float> set_intensity;
  bool toggle_record = false;
  bool cycle_resolution = false;
  bool toggle_fullscreen = false;
  bool close = false;
};

} // namespace morvelle
