#include "app/key_bindings.hpp"

namespace morvelle {

std::optional<KeyCommand> key_command(const KeyPress& key) {
  if (!key.pressed) return std::nullopt;
  if (key.escape) return KeyCommand::Escape;
  if (key.text.size() != 1) return std::nullopt;
  char c = key.text[0];
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  switch (c) {
  case 'r': return KeyCommand::Record;
  case 'f': return KeyCommand::Fullscreen;
  case 'k': return KeyCommand::NextResolution;
  case 'v': return KeyCommand::Portrait;
  default: return std::nullopt;
  }
}

} // namespace morvelle
