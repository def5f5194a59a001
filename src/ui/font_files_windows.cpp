#include "ui/font_files.hpp"

#include "common/path_text.hpp"
#include "platform/env.hpp"

namespace morvelle {

FontFiles system_font_files() {
  const std::filesystem::path dir = path_from_utf8(platform::get_env("WINDIR").value_or("C:\\Windows")) / "Fonts";
  // Segoe UI lacks the geometric shapes; Segoe UI Symbol supplies them.
  return FontFiles{dir / "segoeui.ttf", dir / "segoeuib.ttf", dir / "segoeuii.ttf", {dir / "seguisym.ttf"}};
}

} // namespace morvelle
