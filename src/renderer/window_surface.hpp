#pragma once

#include "common/error.hpp"
#include "renderer/gpu_handle.hpp"

struct GLFWwindow;

namespace morvelle {

// The presentation surface of a window (X11 or Wayland on Linux, HWND on Windows); fails with
// "kan GPU surface niet maken". The window must outlive the surface.
Result<SurfaceHandle> create_window_surface(WGPUInstance instance, GLFWwindow* window);

} // namespace morvelle
