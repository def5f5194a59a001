#pragma once

#include <memory>
#include <optional>

#include <webgpu/wgpu.h>

#include "core/ports.hpp"
#include "renderer/blit_stage.hpp"
#include "renderer/gpu_backend.hpp"
#include "renderer/gpu_context.hpp"
#include "renderer/gpu_objects.hpp"
#include "renderer/gui_painter.hpp"
#include "renderer/letterbox.hpp"
#include "renderer/offscreen_renderer.hpp"

namespace morvelle {

// The program's one owner of the GPU: draws the visual at the internal resolution, shows it
// letterboxed in the window with the GUI on top, presents, and reads frames back for recording.
// Event-loop thread only; the window must outlive the renderer.
class Renderer final : public FrameRenderer {
public:
  // Opens the GPU for the window and builds every long-lived GPU object; blocks until done.
  // Without a `gui_factory` no GUI is drawn.
  static Result<std::unique_ptr<Renderer>> create(GLFWwindow* window, GuiPainterFactory gui_factory);
  // The same with other visual shaders (tests draw known images through the program's pipelines),
  // and for tests a `surface_format` from the surface's list instead of the preferred one.
  static Result<std::unique_ptr<Renderer>> create(GLFWwindow* window, GuiPainterFactory gui_factory,
                                                  const VisualShaders& shaders,
                                                  std::optional<WGPUTextureFormat> surface_format = std::nullopt);
  ~Renderer() override;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // On every window resize; a 0 x 0 size (minimised) changes nothing. The surface never exceeds
  // the device's largest texture; a bigger window shows the picture within that part.
  void resize(std::uint32_t width, std::uint32_t height) override;
  // Recreates the offscreen target only when the size (each side at least 1) changes.
  void set_render_size(std::uint32_t width, std::uint32_t height) override;
  PixelSize render_size() const override { return offscreen_->render_size(); }
  // Once per redraw: uniforms, acquire, visual pass, optional read-back (converted on the GPU to
  // the recording format), blit, GUI, submit, present, then the oldest finished read-back if any.
  // Never waits for the GPU. A frame in which the GPU reported an error is skipped: nothing is
  // submitted or presented, and no frame is returned (take_gpu_faults() tells the error).
  Result<std::optional<CapturedFrame>> render(const AudioFeatures& audio, const TripParams& trip, const GuiFrame& gui,
                                              float pixels_per_point, bool capture) override;
  GpuFaults take_gpu_faults() override { return gpu_.faults().take(); }
  // Uploads the frame into a picture of its own and blits that instead of drawing the visual.
  void show_frame(const CapturedFrame& frame) override;
  void show_visual() override;
  // The size of the frame shown in place of the visual, if one is.
  std::optional<PixelSize> shown_frame_size() const;

  // The surface's size: the window's, within the device's limit.
  PixelSize window_size() const { return window_size_; }
  const BlitUniforms& letterbox() const { return letterbox_; }
  const WGPUSurfaceConfiguration& surface_config() const { return surface_config_; }
  const OffscreenRenderer& offscreen() const { return *offscreen_; }
  // The adapter the device was opened on.
  const AdapterSummary& adapter() const { return adapter_; }

private:
  Renderer() = default;
  void configure_surface();
  void update_letterbox();

  AdapterSummary adapter_;
  GpuContext gpu_;
  SurfaceHandle surface_;
  WGPUSurfaceConfigurationExtras surface_extras_{};
  WGPUSurfaceConfiguration surface_config_ = WGPU_SURFACE_CONFIGURATION_INIT;
  PixelSize window_size_;
  std::uint32_t max_surface_dimension_ = 1;
  Instant start_time_{};
  BlitUniforms letterbox_;
  std::optional<OffscreenRenderer> offscreen_;
  std::optional<BlitStage> blit_;
  std::unique_ptr<GuiPainter> gui_;
  // A frame shown in place of the visual (a song being rendered elsewhere).
  std::optional<TextureWithView> picture_;
  PixelSize picture_size_;
  // A font change seen on a skipped frame, still to be applied.
  bool fonts_change_pending_ = false;
  bool reconfigure_pending_ = false; // the surface asked to be configured again
};

} // namespace morvelle
