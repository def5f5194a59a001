#pragma once

#include <optional>
#include <string>

namespace morvelle {

// A key event as the window delivers it, by its logical value.
struct KeyPress {
  bool pressed = true; // press or auto-repeat; false for a release
  bool escape = false; // the named key Escape
  std::string text;    // the layout's character for a character key, UTF-8
};

enum class KeyCommand { Escape, Record, Fullscreen, NextResolution, Portrait };

// The command a key event asks for: presses only; a character key must be exactly one byte that
// equals r, f, k or v ignoring ASCII case.
std::optional<KeyCommand> key_command(const KeyPress& key);

} // namespace morvelle
