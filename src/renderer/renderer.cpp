/*
 * Builds and drives the windowed GPU path. create opens the instance, surface, adapter and device,
 * configures the surface, and then builds the offscreen renderer, the blit stage and the optional
 * GUI painter, each from what the earlier steps made. Each render call writes uniforms, acquires
 * the surface texture, and records the visual pass, an optional read-back, the letterboxed blit
 * and the GUI into one encoder; it then submits, presents and collects a finished read-back. A
 * frame given to show_frame replaces the offscreen texture in the blit until show_visual, and
 * update_letterbox keeps the blit rectangle matched to whichever source is bound.
 */
#include "renderer/renderer.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <utility>

#include "renderer/frame_to_rgba.hpp"
#include "renderer/gpu_objects.hpp"
#include "renderer/surface_acquire.hpp"
#include "renderer/surface_choice.hpp"
#include "renderer/surface_extent.hpp"
#include "renderer/window_surface.hpp"

namespace morvelle {

namespace {

constexpr std::uint32_t kMaxFrameLatency = 2;
constexpr std::string_view kGuiPassLabel = "Morvelle ImGui Pass";
// What every WebGPU device allows, for a device that does not tell its own limit.
constexpr std::uint32_t kDefaultMaxTextureDimension = 8192;
constexpr std::string_view kPictureLabel = "Morvelle Shown Frame";
constexpr std::uint32_t kRgbaBytes = 4;

PixelSize window_pixel_size(GLFWwindow* window) {
  int width = 0, height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  // Negative values are clamped to 0 before the unsigned cast, so they cannot wrap to a huge size.
  return PixelSize{static_cast<std::uint32_t>(std::max(width, 0)), static_cast<std::uint32_t>(std::max(height, 0))};
}

// How the surface is configured for the adapter, from what it supports; `format` replaces the
// preferred format when the surface lists it.
std::optional<SurfaceChoice> surface_choice(WGPUSurface surface, WGPUAdapter adapter,
                                            std::optional<WGPUTextureFormat> format) {
  WGPUSurfaceCapabilities caps = WGPU_SURFACE_CAPABILITIES_INIT;
  if (wgpuSurfaceGetCapabilities(surface, adapter, &caps) != WGPUStatus_Success) return std::nullopt;
  // The span views memory owned by caps, so it must not be read after the FreeMembers call below.
  const std::span formats(caps.formats, caps.formatCount);
  auto choice = choose_surface(formats, std::span(caps.presentModes, caps.presentModeCount));
  // A requested format that the surface does not list becomes Undefined, which fails the choice
  // below instead of falling back to the preferred format.
  if (choice && format)
    choice->format = std::ranges::find(formats, *format) != formats.end() ? *format : WGPUTextureFormat_Undefined;
  // Freed before either return, so the capability arrays are released on both paths.
  wgpuSurfaceCapabilitiesFreeMembers(caps);
  if (choice && choice->format == WGPUTextureFormat_Undefined) return std::nullopt;
  return choice;
}

std::uint32_t max_texture_dimension(WGPUDevice device) {
  WGPULimits limits = WGPU_LIMITS_INIT;
  // A failed query, a zero, or the undefined sentinel all fall back to 8192, so the surface extent
  // is never clamped against a zero limit.
  if (wgpuDeviceGetLimits(device, &limits) != WGPUStatus_Success || limits.maxTextureDimension2D == 0 ||
      limits.maxTextureDimension2D == WGPU_LIMIT_U32_UNDEFINED)
    return kDefaultMaxTextureDimension;
  return limits.maxTextureDimension2D;
}

} // namespace

Result<std::unique_ptr<Renderer>> Renderer::create(GLFWwindow* window, GuiPainterFactory gui_factory) {
  return create(window, std::move(gui_factory), VisualShaders::embedded());
}

Result<std::unique_ptr<Renderer>> Renderer::create(GLFWwindow* window, GuiPainterFactory gui_factory,
                                                   const VisualShaders& shaders,
                                                   std::optional<WGPUTextureFormat> surface_format) {
  std::unique_ptr<Renderer> r(new Renderer());
  // A null window is not queried, and its size stays 0 x 0.
  const PixelSize window_size = window != nullptr ? window_pixel_size(window) : PixelSize{};

  // The instance and the adapter are only needed while building.
  auto created_instance = create_gpu_instance();
  if (!created_instance) return fail(created_instance.error());
  const InstanceHandle instance = std::move(*created_instance);
  auto surface = create_window_surface(instance.get(), window);
  if (!surface) return fail(surface.error());
  r->surface_ = std::move(*surface);

  auto adapter = request_gpu_adapter(instance.get(), r->surface_.get());
  if (!adapter) return fail(adapter.error());
  // Summarised here because the adapter handle is released when create returns.
  r->adapter_ = summarise_adapter(adapter->get());
  auto gpu = GpuContext::open(instance.get(), adapter->get());
  if (!gpu) return fail(gpu.error());
  r->gpu_ = std::move(*gpu);
  r->max_surface_dimension_ = max_texture_dimension(r->gpu_.device());
  // The window size is fitted to the device's largest texture before it goes into the surface
  // configuration.
  r->window_size_ = surface_extent(window_size, r->max_surface_dimension_);

  const auto choice = surface_choice(r->surface_.get(), adapter->get(), surface_format);
  if (!choice) return fail("kan surface config niet bepalen");
  // The extras live inside the renderer, which is heap-allocated and not copyable, so the chained
  // pointer in surface_config_ stays valid for every later configure_surface call.
  r->surface_extras_.chain.sType = static_cast<WGPUSType>(WGPUSType_SurfaceConfigurationExtras);
  r->surface_extras_.desiredMaximumFrameLatency = kMaxFrameLatency;
  r->surface_config_.nextInChain = &r->surface_extras_.chain;
  r->surface_config_.device = r->gpu_.device();
  r->surface_config_.usage = WGPUTextureUsage_RenderAttachment;
  r->surface_config_.format = choice->format;
  r->surface_config_.presentMode = choice->present_mode;
  r->surface_config_.alphaMode = WGPUCompositeAlphaMode_Auto;
  r->surface_config_.width = r->window_size_.width;
  r->surface_config_.height = r->window_size_.height;
  r->configure_surface();

  auto offscreen = OffscreenRenderer::create(r->gpu_, shaders);
  if (!offscreen) return fail(offscreen.error());
  // Held in an optional so that the destructor can drop it explicitly before the device.
  r->offscreen_.emplace(std::move(*offscreen));

  // Computed before the blit stage exists, because BlitStage::create takes it as the initial
  // rectangle.
  r->letterbox_ = letterbox_rect(r->window_size_, r->offscreen_->render_size());
  r->blit_.emplace(BlitStage::create(r->gpu_.device(), r->gpu_.queue(), r->surface_config_.format, r->letterbox_,
                                     r->offscreen_->offscreen_view()));
  if (gui_factory) r->gui_ = gui_factory(r->gpu_.device(), r->gpu_.queue(), r->surface_config_.format);

  // Uniform time counts from here, so the first frame starts near zero.
  r->start_time_ = MonoClock::now();
  return r;
}

Renderer::~Renderer() {
  // The GUI renderer and the stages hold GPU objects of the device; they go first.
  gui_.reset();
  blit_.reset();
  offscreen_.reset();
}

void Renderer::configure_surface() { wgpuSurfaceConfigure(surface_.get(), &surface_config_); }

void Renderer::update_letterbox() {
  // Fits whichever source the blit currently samples: the shown frame's size while one is up,
  // otherwise the render size.
  letterbox_ = letterbox_rect(window_size_, picture_ ? picture_size_ : offscreen_->render_size());
  blit_->write_rect(letterbox_);
}

void Renderer::resize(std::uint32_t width, std::uint32_t height) {
  // A minimised window reports 0 x 0, and a surface cannot be configured with a zero side, so the
  // old configuration and letterbox are kept.
  if (width == 0 || height == 0) return;
  window_size_ = surface_extent(PixelSize{width, height}, max_surface_dimension_);
  surface_config_.width = window_size_.width;
  surface_config_.height = window_size_.height;
  configure_surface();
  update_letterbox();
}

void Renderer::set_render_size(std::uint32_t width, std::uint32_t height) {
  if (!offscreen_->set_render_size(PixelSize{width, height})) return;
  // While a shown frame is up, the blit keeps sampling the picture; show_visual later binds the
  // new target and recomputes the letterbox.
  if (picture_) return;
  blit_->bind_offscreen(offscreen_->offscreen_view());
  update_letterbox();
}

void Renderer::show_frame(const CapturedFrame& frame) {
  const std::vector<std::uint8_t> rgba = frame_to_rgba(frame);
  // A frame that converts to no pixels leaves the current picture and binding as they were.
  if (rgba.empty()) return;
  const PixelSize size{frame.width, frame.height};
  // The texture is recreated only for the first shown frame or a size change; a frame of the same
  // size just overwrites its texels.
  if (!picture_ || picture_size_ != size) {
    picture_ = create_texture_2d(gpu_.device(), kPictureLabel, size, WGPUTextureFormat_RGBA8UnormSrgb,
                                 WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst);
    picture_size_ = size;
    blit_->bind_offscreen(picture_->view.get());
    update_letterbox();
  }
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = picture_->texture.get();
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  // Rows are tightly packed, so a 1280-wide frame gives 5120 bytes per row; a queue texture write
  // needs no 256-byte row alignment.
  layout.bytesPerRow = size.width * kRgbaBytes;
  layout.rowsPerImage = size.height;
  const WGPUExtent3D extent{size.width, size.height, 1};
  wgpuQueueWriteTexture(gpu_.queue(), &destination, rgba.data(), rgba.size(), &layout, &extent);
}

void Renderer::show_visual() {
  if (!picture_) return;
  picture_.reset();
  blit_->bind_offscreen(offscreen_->offscreen_view());
  update_letterbox();
}

std::optional<PixelSize> Renderer::shown_frame_size() const {
  if (!picture_) return std::nullopt;
  return picture_size_;
}

Result<std::optional<CapturedFrame>> Renderer::render(const AudioFeatures& audio, const TripParams& trip,
                                                      const GuiFrame& gui, float pixels_per_point, bool capture) {
  // Read before anything is recorded, so submit_unless_failed can tell whether an error arrived
  // during this frame.
  const std::uint64_t errors_before = gpu_.faults().errors_seen();
  offscreen_->write_uniforms(pack_uniforms(
      offscreen_->render_size(), std::chrono::duration_cast<Nanos>(MonoClock::now() - start_time_), audio, trip));

  // A reconfigure requested by an earlier acquire runs here, at the start of the next frame.
  if (std::exchange(reconfigure_pending_, false)) configure_surface();
  WGPUSurfaceTexture acquired = WGPU_SURFACE_TEXTURE_INIT;
  wgpuSurfaceGetCurrentTexture(surface_.get(), &acquired);
  const TextureHandle surface_texture(acquired.texture);
  const AcquireAction action = acquire_action(acquired.status);
  if (action != AcquireAction::Render) {
    // The GUI renderer needs every texture change; a skipped frame hands its own to the next one.
    fonts_change_pending_ = fonts_change_pending_ || gui.fonts_changed;
    switch (action) {
    case AcquireAction::ReconfigureAndSkip:
      // Configured when the next frame begins, after the loop has looked at the window system: a
      // surface whose display has just gone must not be configured (the GPU library aborts then).
      reconfigure_pending_ = true;
      return std::nullopt;
    case AcquireAction::Fail:
      return fail(Error("surface frame ophalen mislukt").with_cause(acquire_status_text(acquired.status)));
    default: return std::nullopt;
    }
  }
  const TextureViewHandle surface_view(wgpuTextureCreateView(surface_texture.get(), nullptr));

  // A copy, so the caller's GuiFrame stays untouched while a pending font change is folded in.
  GuiFrame gui_frame = gui;
  gui_frame.fonts_changed = gui.fonts_changed || fonts_change_pending_;
  fonts_change_pending_ = false;
  if (gui_) gui_->update_textures(gui_frame);

  WGPUCommandEncoderDescriptor encoder_desc = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
  encoder_desc.label = gpu_text(kFrameEncoderLabel);
  const CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(gpu_.device(), &encoder_desc));
  if (gui_) gui_->upload(encoder.get(), gui_frame, window_size_, pixels_per_point);

  // A shown frame stands in for the visual, whose drawing would only slow the render it comes from.
  if (!picture_) offscreen_->encode_visual_pass(encoder.get(), trip.visual);
  std::optional<StagedCopy> copy;
  std::optional<Error> capture_error;
  if (capture) {
    // A failed capture is kept rather than returned, so this frame is still drawn and presented;
    // the error is reported afterwards.
    auto recorded = offscreen_->record_capture(encoder.get(), kRecordingFormat);
    if (recorded) {
      copy = std::move(*recorded);
    } else {
      capture_error = recorded.error();
    }
  }
  // The blit and then the GUI pass draw on the same surface view in this order, so the GUI lands
  // on top of the letterboxed picture.
  blit_->encode(encoder.get(), surface_view.get());

  if (gui_) {
    const RenderPassEncoderHandle pass =
        begin_colour_pass(encoder.get(), surface_view.get(), kGuiPassLabel, std::nullopt);
    gui_->draw(pass.get(), gui_frame, window_size_, pixels_per_point);
    wgpuRenderPassEncoderEnd(pass.get());
  }

  // A GPU error skips the frame (the window keeps its last picture, a recording its last frame); the
  // frame loop tells it from the device's latch. Keep running: a crash is worse.
  if (!gpu_.submit_unless_failed(encoder.get(), errors_before)) return std::nullopt;
  // Taken right after submission and before presenting; it marks the read-back's submission time.
  const Instant submitted_at = MonoClock::now();
  wgpuSurfacePresent(surface_.get());
  // The window still shows the frame; read-backs in flight wait for the next call.
  if (capture_error) return fail(std::move(*capture_error));
  return offscreen_->finish_frame(std::move(copy), submitted_at);
}

} // namespace morvelle
