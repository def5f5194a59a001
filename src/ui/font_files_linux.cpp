/*
 * Returns fixed DejaVu paths in the system font directory, with no symbol fonts to merge.
 */
#include "ui/font_files.hpp"

namespace morvelle {

FontFiles system_font_files() {
  const std::filesystem::path dir = "/usr/share/fonts/truetype/dejavu";
  return FontFiles{dir / "DejaVuSans.ttf", dir / "DejaVuSans-Bold.ttf", dir / "DejaVuSans-Oblique.ttf", {}};
}

} // namespace morvelle
