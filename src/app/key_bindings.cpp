#include "app/key_bindings.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace morvelle {

namespace {

std::optional<KeyCommand> command_of_letter(char c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  switch (c) {
  case 'r': return KeyCommand::Record;
  case 'f': return KeyCommand::Fullscreen;
  case 'k': return KeyCommand::NextResolution;
  case 'v': return KeyCommand::Portrait;
  default: return std::nullopt;
  }
}

std::optional<KeyCommand> command_of_code(int code) {
  switch (code) {
  case GLFW_KEY_R: return KeyCommand::Record;
  case GLFW_KEY_F: return KeyCommand::Fullscreen;
  case GLFW_KEY_K: return KeyCommand::NextResolution;
  case GLFW_KEY_V: return KeyCommand::Portrait;
  default: return std::nullopt;
  }
}

bool ascii(const std::string& text) { return text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80; }

} // namespace

std::optional<KeyCommand> key_command(const KeyPress& key) {
  if (!key.pressed) return std::nullopt;
  if (key.escape) return KeyCommand::Escape;
  // A Latin layout says which letter the key is: its P must not record where a US layout has R
  // (Dvorak), and a key without text is not a letter of ours.
  if (ascii(key.text)) return command_of_letter(key.text[0]);
  if (key.text.empty()) return std::nullopt;
  return command_of_code(key.key_code);
}

} // namespace morvelle
