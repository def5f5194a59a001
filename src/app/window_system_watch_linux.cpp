#include "app/window_system_watch.hpp"

#include <dlfcn.h>

#include <atomic>

namespace morvelle {

namespace {

// The X library's types, spelled without its headers: the window library may be built for
// Wayland alone, so its X11 side is looked up at run time.
using XDisplay = void;
using IoErrorHandler = int (*)(XDisplay*);
using IoErrorExitHandler = void (*)(XDisplay*, void*);
using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
using SetIoErrorExitHandler = void (*)(XDisplay*, IoErrorExitHandler, void*);
using GetX11Display = XDisplay* (*)();

std::atomic<bool> g_display_lost{false};

template <typename Fn> Fn lookup(const char* name) { return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name)); }

extern "C" int note_io_error(XDisplay*) {
  g_display_lost.store(true);
  return 0;
}

// Returning, instead of the default exit(1), leaves the connection marked dead.
extern "C" void keep_running_after_io_error(XDisplay*, void*) { g_display_lost.store(true); }

} // namespace

void WindowSystemWatch::watch(GLFWwindow*, Handlers) {
  const auto x11_display = lookup<GetX11Display>("glfwGetX11Display");
  const auto set_handler = lookup<SetIoErrorHandler>("XSetIOErrorHandler");
  const auto set_exit_handler = lookup<SetIoErrorExitHandler>("XSetIOErrorExitHandler");
  XDisplay* display = x11_display != nullptr ? x11_display() : nullptr;
  if (display == nullptr || set_handler == nullptr || set_exit_handler == nullptr) return;
  (void)set_handler(note_io_error);
  set_exit_handler(display, keep_running_after_io_error, nullptr);
}

bool WindowSystemWatch::display_lost() const { return g_display_lost.load(); }

} // namespace morvelle
