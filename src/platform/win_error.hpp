#pragma once
#ifdef _WIN32

#include <windows.h>

#include <string>

namespace morvelle::platform {

// UTF-8 conversions for Windows APIs.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

// The system's text for a Win32 error code, with the code.
std::string win_error_text(DWORD code);

} // namespace morvelle::platform

#endif
