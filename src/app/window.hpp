#pragma once

#include <memory>

#include "common/error.hpp"

struct GLFWwindow;

namespace morvelle {

// Owns the window system library for the life of the event loop.
class WindowSystem {
public:
  // Initialises the library; the error is its own text.
  static Result<std::unique_ptr<WindowSystem>> open();
  ~WindowSystem();
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;

private:
  WindowSystem() = default;
};

struct WindowDeleter {
  void operator()(GLFWwindow* window) const;
};
using WindowHandle = std::unique_ptr<GLFWwindow, WindowDeleter>;

// The program window: title, logical size scaled by the primary monitor and fitted to its work
// area (first_window_placement), minimum size, created hidden, without a client API (the GPU
// interface presents to it), with the logo as icon when it decodes.
Result<WindowHandle> create_main_window();

// The window system's latest error text.
std::string window_system_error();

// Borderless full screen on the monitor the window is on, or back to the remembered windowed
// placement.
class FullscreenSwitch {
public:
  void enter(GLFWwindow* window);
  void leave(GLFWwindow* window);

private:
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
};

} // namespace morvelle
