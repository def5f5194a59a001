#include "app/window.hpp"

#include "app/window_placement.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <stb_image.h>

#include <algorithm>
#include <span>

namespace morvelle {

namespace embedded {
extern const std::span<const unsigned char> kLogoPng;
}

namespace {

void set_logo_icon(GLFWwindow* window) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(embedded::kLogoPng.data(), static_cast<int>(embedded::kLogoPng.size()),
                                          &width, &height, &channels, 4);
  if (pixels == nullptr) return;
  GLFWimage image{width, height, pixels};
  glfwSetWindowIcon(window, 1, &image);
  (void)glfwGetError(nullptr); // platforms without window icons report an error; no icon then
  stbi_image_free(pixels);
}

// The monitor that holds the largest part of the window.
GLFWmonitor* monitor_of(GLFWwindow* window) {
  int wx = 0, wy = 0, ww = 0, wh = 0;
  glfwGetWindowPos(window, &wx, &wy);
  glfwGetWindowSize(window, &ww, &wh);
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  GLFWmonitor* best = glfwGetPrimaryMonitor();
  long best_area = -1;
  for (int i = 0; i < count; ++i) {
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    if (mode == nullptr) continue;
    int mx = 0, my = 0;
    glfwGetMonitorPos(monitors[i], &mx, &my);
    const long w = std::max(0, std::min(wx + ww, mx + mode->width) - std::max(wx, mx));
    const long h = std::max(0, std::min(wy + wh, my + mode->height) - std::max(wy, my));
    if (w * h > best_area) {
      best_area = w * h;
      best = monitors[i];
    }
  }
  return best;
}

} // namespace

std::string window_system_error() {
  const char* description = nullptr;
  const int code = glfwGetError(&description);
  if (description != nullptr) return description;
  return code == GLFW_NO_ERROR ? "onbekende fout" : "GLFW error " + std::to_string(code);
}

Result<std::unique_ptr<WindowSystem>> WindowSystem::open() {
  if (glfwInit() != GLFW_TRUE) return fail(window_system_error());
  return std::unique_ptr<WindowSystem>(new WindowSystem());
}

WindowSystem::~WindowSystem() { glfwTerminate(); }

void WindowDeleter::operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }

Result<WindowHandle> create_main_window() {
  float sx = 1.0f, sy = 1.0f;
  ScreenRect work_area;
  if (GLFWmonitor* primary = glfwGetPrimaryMonitor()) {
    glfwGetMonitorContentScale(primary, &sx, &sy);
    glfwGetMonitorWorkarea(primary, &work_area.x, &work_area.y, &work_area.width, &work_area.height);
  }
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  glfwWindowHint(GLFW_DECORATED, GLFW_TRUE);
  // Full screen stays up when focus moves to another window (the music player, another monitor);
  // an iconified window draws nothing, and a running recording would only repeat its last frame.
  glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
  const WindowPlacement unframed = first_window_placement(work_area, sx, {});
  GLFWwindow* window = glfwCreateWindow(unframed.width, unframed.height, "Morvelle", nullptr, nullptr);
  if (window == nullptr) return fail(window_system_error());
  // The frame's size is known once the window exists; it is still hidden, so nothing shows the change.
  FrameExtents frame;
  glfwGetWindowFrameSize(window, &frame.left, &frame.top, &frame.right, &frame.bottom);
  const WindowPlacement placement = first_window_placement(work_area, sx, frame);
  if (placement.width != unframed.width || placement.height != unframed.height)
    glfwSetWindowSize(window, placement.width, placement.height);
  if (placement.x && placement.y) glfwSetWindowPos(window, *placement.x, *placement.y);
  glfwSetWindowSizeLimits(window, placement.min_width, placement.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  set_logo_icon(window);
  return WindowHandle(window);
}

void FullscreenSwitch::enter(GLFWwindow* window) {
  glfwGetWindowPos(window, &x_, &y_);
  glfwGetWindowSize(window, &width_, &height_);
  GLFWmonitor* monitor = monitor_of(window);
  if (monitor == nullptr) return;
  const GLFWvidmode* mode = glfwGetVideoMode(monitor);
  if (mode == nullptr) return;
  // Keeping the monitor's current video mode makes this a borderless full-screen window.
  glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
}

void FullscreenSwitch::leave(GLFWwindow* window) {
  glfwSetWindowMonitor(window, nullptr, x_, y_, std::max(width_, 1), std::max(height_, 1), GLFW_DONT_CARE);
}

} // namespace morvelle
