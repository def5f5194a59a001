#pragma once

#include <optional>
#include <string>

namespace morvelle {

// A key event as the window delivers it: its logical value, and which key it is.
struct KeyPress {
  bool pressed = true; // press or auto-repeat; false for a release
  bool escape = false; // the named key Escape
  std::string text;    // the layout's character for a character key, UTF-8
  int key_code = 0;    // the window system's code for the key (GLFW_KEY_*), named after the US layout; 0 unknown
};

enum class KeyCommand { Escape, Record, Fullscreen, NextResolution, Portrait };

// The command a key event asks for: presses only. A character key is matched by its text when that
// is one ASCII byte (r, f, k or v ignoring case); a layout with other letters (Cyrillic, Greek,
// Hebrew, ...) is matched by the key code instead, so the key where R sits on a US layout records.
std::optional<KeyCommand> key_command(const KeyPress& key);

} // namespace morvelle
