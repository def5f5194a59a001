#pragma once

namespace morvelle {

// This frame's three control values derived from the captured sound.
struct AudioFeatures {
  float pulse = 0.0f;        // 8 x the frame-smoothed RMS level, not capped
  float beat = 0.0f;         // beat envelope, 0..1
  float audio_active = 0.0f; // exactly 0 or 1
};

} // namespace morvelle
