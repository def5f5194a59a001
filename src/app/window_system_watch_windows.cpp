#include "app/window_system_watch.hpp"

#include <windows.h>

#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace morvelle {

namespace {

constexpr const wchar_t* kFinishingReason = L"Opname afronden";

// The window library's own window procedure and our handlers, for the one watched window.
WNDPROC g_library_proc = nullptr;
WindowSystemWatch::Handlers g_handlers;

LRESULT CALLBACK watch_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
  case WM_QUERYENDSESSION:
    // Nothing stops yet: another program may still cancel the end. The reason shows while the
    // recording is saved in WM_ENDSESSION.
    if (g_handlers.busy && g_handlers.busy()) (void)ShutdownBlockReasonCreate(hwnd, kFinishingReason);
    return TRUE;
  case WM_ENDSESSION:
    // The process may be ended as soon as this returns, so the recording is saved before that.
    if (wparam == TRUE && g_handlers.on_session_end) g_handlers.on_session_end();
    (void)ShutdownBlockReasonDestroy(hwnd);
    return 0;
  default: return CallWindowProcW(g_library_proc, hwnd, message, wparam, lparam);
  }
}

} // namespace

void WindowSystemWatch::watch(GLFWwindow* window, Handlers handlers) {
  HWND hwnd = glfwGetWin32Window(window);
  if (hwnd == nullptr || g_library_proc != nullptr) return;
  g_handlers = std::move(handlers);
  g_library_proc =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&watch_proc)));
}

// Windows has no connection to a display that could be lost.
bool WindowSystemWatch::display_lost() const { return false; }

} // namespace morvelle
