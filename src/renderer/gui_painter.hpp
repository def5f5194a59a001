#pragma once

#include <functional>
#include <memory>

#include <webgpu/webgpu.h>

#include "core/catalogue.hpp"
#include "core/ports.hpp"

namespace morvelle {

// The GUI's GPU renderer as the frame renderer drives it; one per Renderer, event-loop thread only.
class GuiPainter {
public:
  virtual ~GuiPainter() = default;
  // Applies the frame's texture changes (e.g. a rebuilt font atlas) before the command encoder
  // is created. Called only for frames that acquired a surface image; a skipped frame keeps its
  // changes for the next one.
  virtual void update_textures(const GuiFrame& frame) = 0;
  // Uploads vertex, index and uniform data for the frame's paint jobs, for a screen of
  // `window_size` pixels at `pixels_per_point`; copies may be recorded into `encoder`.
  virtual void upload(WGPUCommandEncoder encoder, const GuiFrame& frame, PixelSize window_size,
                      float pixels_per_point) = 0;
  // Draws the paint jobs into an open render pass on the surface image.
  virtual void draw(WGPURenderPassEncoder pass, const GuiFrame& frame, PixelSize window_size,
                    float pixels_per_point) = 0;
};

// Creates the GUI renderer for a device with the surface format as its output format (no depth,
// one sample per pixel, no dithering).
using GuiPainterFactory =
    std::function<std::unique_ptr<GuiPainter>(WGPUDevice device, WGPUQueue queue, WGPUTextureFormat surface_format)>;

} // namespace morvelle
