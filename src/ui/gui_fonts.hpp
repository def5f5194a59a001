#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "ui/font_files.hpp"

namespace morvelle {

// Text sizes the GUI uses, in points; each is a font of its own, rasterised at size × scale pixels.
inline constexpr float kSmallestTextSize = 11.0f;
inline constexpr float kLargestTextSize = 15.0f;
inline constexpr float kDefaultTextSize = 13.0f;
inline constexpr std::size_t kTextSizeCount = 5;

// The fonts of one build of the font atlas.
struct GuiFonts {
  // The font nearest to `size` points, clamped to the sizes loaded.
  ImFont* regular(float size) const { return regular_fonts[index_of(size)]; }
  ImFont* strong(float size) const { return strong_fonts[index_of(size)]; }
  ImFont* italic(float size) const { return italic_fonts[index_of(size)]; }
  static std::size_t index_of(float size);

  std::array<ImFont*, kTextSizeCount> regular_fonts{};
  std::array<ImFont*, kTextSizeCount> strong_fonts{};
  std::array<ImFont*, kTextSizeCount> italic_fonts{};
  float scale = 1.0f;
  bool fallback = false;
  // Font file bytes; the atlas reads them whenever it is built.
  std::vector<std::shared_ptr<const std::vector<char>>> data;
};

struct FontLoad {
  GuiFonts fonts;
  std::optional<std::string> problem; // why ImGui's default font is used instead
  // Why strong or italic labels are drawn in the regular font (their file cannot be read).
  std::optional<std::string> strong_problem;
  std::optional<std::string> italic_problem;
};

// Clears `atlas`, loads the GUI's fonts at `scale` pixels per point and builds it. When the files
// cannot be read or lack a glyph the labels need, ImGui's default font is loaded instead; a
// missing strong or italic file only makes those labels regular.
FontLoad load_gui_fonts(ImFontAtlas& atlas, const FontFiles& files, float scale);

// The characters beyond Latin-1 that the labels use: ● ○ ■ ▲ ▶ №.
inline constexpr std::array<ImWchar, 6> kSymbolGlyphs = {0x25CF, 0x25CB, 0x25A0, 0x25B2, 0x25B6, 0x2116};

} // namespace morvelle
