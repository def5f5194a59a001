#include "ui/font_files.hpp"

#include "platform/env.hpp"

namespace morvelle {

FontFiles system_font_files() {
  const std::filesystem::path dir =
      std::filesystem::path(platform::get_env("WINDIR").value_or("C:\\Windows")) / "Fonts";
  // Segoe UI lacks the geometric shapes; Segoe UI Symbol supplies them.
  return FontFiles{dir / "segoeui.ttf", dir / "segoeuib.ttf", dir / "segoeuii.ttf", {dir / "seguisym.ttf"}};
}

} // namespace morvelle
