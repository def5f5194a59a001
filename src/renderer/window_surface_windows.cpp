/*
 * Creates a WebGPU surface from a GLFW window's Win32 handle and the process's module handle, and
 * returns an error when the instance or window is missing or the surface is refused.
 */
#include "renderer/window_surface.hpp"

#include <windows.h>

#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace morvelle {

Result<SurfaceHandle> create_window_surface(WGPUInstance instance, GLFWwindow* window) {
  constexpr std::string_view kSurfaceError = "kan GPU surface niet maken";
  HWND hwnd = window != nullptr ? glfwGetWin32Window(window) : nullptr;
  if (instance == nullptr || hwnd == nullptr) return fail(Error(std::string(kSurfaceError)).with_cause("geen venster"));
  WGPUSurfaceSourceWindowsHWND source = WGPU_SURFACE_SOURCE_WINDOWS_HWND_INIT;
  // GetModuleHandleW(nullptr) gives the executable's own instance handle, which the HWND source
  // needs alongside the window.
  source.hinstance = GetModuleHandleW(nullptr);
  source.hwnd = hwnd;
  WGPUSurfaceDescriptor desc = WGPU_SURFACE_DESCRIPTOR_INIT;
  desc.nextInChain = &source.chain;
  desc.label = gpu_text("Morvelle Surface");
  SurfaceHandle surface(wgpuInstanceCreateSurface(instance, &desc));
  if (!surface) return fail(Error(std::string(kSurfaceError)).with_cause("HWND surface geweigerd"));
  return surface;
}

} // namespace morvelle
