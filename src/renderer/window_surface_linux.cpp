/*
 * Creates a WebGPU surface for a GLFW window on Linux by asking the window library, at run time,
 * for its native X11 or Wayland handles. X11 is tried first; Wayland is tried only when the X11
 * accessors are absent or return no display or window id. Each failure returns the same error with
 * a cause naming the step that failed.
 */
#include "renderer/window_surface.hpp"

#include <dlfcn.h>

namespace morvelle {

namespace {

constexpr std::string_view kSurfaceError = "kan GPU surface niet maken";

// The window library is built for X11, Wayland or both; its native accessors are looked up at run
// time so the program runs with any of those builds.
template <typename Fn> Fn native_accessor(const char* name) { return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name)); }

// Puts the platform-specific source struct into a surface descriptor through nextInChain; the
// handle comes back empty when the instance refuses it.
SurfaceHandle create_surface(WGPUInstance instance, WGPUChainedStruct* source) {
  WGPUSurfaceDescriptor desc = WGPU_SURFACE_DESCRIPTOR_INIT;
  desc.nextInChain = source;
  desc.label = gpu_text("Morvelle Surface");
  return SurfaceHandle(wgpuInstanceCreateSurface(instance, &desc));
}

} // namespace

Result<SurfaceHandle> create_window_surface(WGPUInstance instance, GLFWwindow* window) {
  if (instance == nullptr || window == nullptr)
    return fail(Error(std::string(kSurfaceError)).with_cause("geen venster"));

  using X11Display = void* (*)();
  using X11Window = unsigned long (*)(GLFWwindow*);
  using WaylandDisplay = void* (*)();
  using WaylandSurface = void* (*)(GLFWwindow*);

  // dlsym with RTLD_DEFAULT searches the objects already loaded, so an accessor the library lacks
  // yields null instead of a link error.
  const auto x11_display = native_accessor<X11Display>("glfwGetX11Display");
  const auto x11_window = native_accessor<X11Window>("glfwGetX11Window");
  if (x11_display != nullptr && x11_window != nullptr) {
    void* display = x11_display();
    const unsigned long xid = x11_window(window);
    // A null display or a zero window id means the window is not on X11, so control falls through
    // to the Wayland path rather than failing.
    if (display != nullptr && xid != 0) {
      WGPUSurfaceSourceXlibWindow source = WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT;
      source.display = display;
      source.window = xid;
      SurfaceHandle surface = create_surface(instance, &source.chain);
      if (!surface) return fail(Error(std::string(kSurfaceError)).with_cause("X11 surface geweigerd"));
      return surface;
    }
  }

  const auto wl_display = native_accessor<WaylandDisplay>("glfwGetWaylandDisplay");
  const auto wl_surface = native_accessor<WaylandSurface>("glfwGetWaylandWindow");
  if (wl_display != nullptr && wl_surface != nullptr) {
    void* display = wl_display();
    void* wayland_surface = wl_surface(window);
    if (display != nullptr && wayland_surface != nullptr) {
      WGPUSurfaceSourceWaylandSurface source = WGPU_SURFACE_SOURCE_WAYLAND_SURFACE_INIT;
      source.display = display;
      source.surface = wayland_surface;
      SurfaceHandle surface = create_surface(instance, &source.chain);
      if (!surface) return fail(Error(std::string(kSurfaceError)).with_cause("Wayland surface geweigerd"));
      return surface;
    }
  }
  return fail(Error(std::string(kSurfaceError)).with_cause("venster is geen X11- of Wayland-venster"));
}

} // namespace morvelle
