/*
 * Shows the error as a system-modal Win32 message box, widening both UTF-8 strings first.
 */
#include "platform/error_box.hpp"

#include <windows.h>

#include "platform/win_error.hpp"

namespace morvelle::platform {

void show_error_box(const std::string& caption, const std::string& text) {
  MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(), MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
}

} // namespace morvelle::platform
