#pragma once

#include <filesystem>
#include <vector>

namespace morvelle {

// The system fonts the GUI is drawn with.
struct FontFiles {
  std::filesystem::path regular;
  std::filesystem::path strong;               // used for strong labels; the regular font stands in when missing
  std::filesystem::path italic;               // likewise for italic labels
  std::vector<std::filesystem::path> symbols; // merged into the regular font for the symbol glyphs
};

// Where this platform keeps them.
FontFiles system_font_files();

} // namespace morvelle
