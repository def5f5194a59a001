#pragma once

#include <string>

namespace morvelle::platform {

// Shows a modal error box and returns when the user has dismissed it. Windows: MessageBoxW,
// system-modal with the error icon. Elsewhere: zenity or kdialog when one is on the search path
// and a display is available; otherwise nothing is shown.
void show_error_box(const std::string& caption, const std::string& text);

} // namespace morvelle::platform
