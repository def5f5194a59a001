#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "renderer/logo_texture.hpp"
#include "renderer/renderer.hpp"
#include "renderer/surface_choice.hpp"
#include "support/child_run.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"

// From the window library's X11 native interface; its header's X11 macros clash with our names.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace morvelle {
namespace {

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 360;

// A visual that is plain white everywhere, so the letterbox shows as white on black.
const char* const kWhiteVisual = R"(
@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  var points = array<vec2<f32>, 3>(vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0), vec2<f32>(-1.0, 1.0));
  return vec4<f32>(points[index], 0.0, 1.0);
}
@fragment
fn fs_main() -> @location(0) vec4<f32> { return vec4<f32>(1.0); })";

// A flat grey whose sRGB encoding is byte 128 (0.21586 is that byte decoded), the middle of the
// range the offscreen image stores.
const char* const kMidGreyVisual = R"(
@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  var points = array<vec2<f32>, 3>(vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0), vec2<f32>(-1.0, 1.0));
  return vec4<f32>(points[index], 0.0, 1.0);
}
@fragment
fn fs_main() -> @location(0) vec4<f32> { return vec4<f32>(vec3<f32>(0.2158605), 1.0); })";
constexpr int kMidGreyByte = 128;

// Records how the renderer drives the GUI hook.
struct PainterLog {
  std::vector<std::string> calls;
  std::vector<bool> fonts_changed;
  PixelSize last_size;
};

class RecordingPainter final : public GuiPainter {
public:
  explicit RecordingPainter(std::shared_ptr<PainterLog> log) : log_(std::move(log)) {}
  void update_textures(const GuiFrame& frame) override {
    log_->calls.push_back("update_textures");
    log_->fonts_changed.push_back(frame.fonts_changed);
  }
  void upload(WGPUCommandEncoder encoder, const GuiFrame&, PixelSize size, float) override {
    EXPECT_NE(encoder, nullptr);
    log_->calls.push_back("upload");
    log_->last_size = size;
  }
  void draw(WGPURenderPassEncoder pass, const GuiFrame&, PixelSize, float) override {
    EXPECT_NE(pass, nullptr);
    log_->calls.push_back("draw");
  }

private:
  std::shared_ptr<PainterLog> log_;
};

// A private X server, the window library and one visible window per test.
class RendererWindow : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x_server_.ok());
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    glfw_ready_ = true;
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    window_ = glfwCreateWindow(kWindowWidth, kWindowHeight, "Morvelle", nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    renderer_.reset();
    if (window_ != nullptr) glfwDestroyWindow(window_);
    if (glfw_ready_) glfwTerminate();
  }

  void create_renderer(GuiPainterFactory factory = {}, const char* visual = kWhiteVisual,
                       std::optional<WGPUTextureFormat> surface_format = std::nullopt) {
    auto created = Renderer::create(window_, std::move(factory), VisualShaders{visual, visual}, surface_format);
    ASSERT_TRUE(created) << created.error().to_string();
    renderer_ = std::move(*created);
  }

  Result<std::optional<CapturedFrame>> frame(bool capture = false, GuiFrame gui = {}) {
    glfwPollEvents();
    return renderer_->render(AudioFeatures{}, TripParams{}, gui, 1.0f, capture);
  }

  // The window's pixels as the X server shows them.
  std::optional<RgbaImage> screenshot() {
    const std::string xid = std::to_string(glfwGetX11Window(window_));
    const auto file = dir_ / "shot.png";
    const auto result = test::run_child("import", {"-window", xid, file.string()});
    if (result.exit_code != 0) return std::nullopt;
    const std::string bytes = test::read_file(file);
    auto image = decode_rgba(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    if (!image) return std::nullopt;
    return std::move(*image);
  }

  test::XServer x_server_{1280, 720};
  test::TempDir dir_;
  bool glfw_ready_ = false;
  GLFWwindow* window_ = nullptr;
  std::unique_ptr<Renderer> renderer_;
};

TEST_F(RendererWindow, CreatesADeviceAndConfiguresTheSurfaceAtTheWindowSize) {
  create_renderer();
  EXPECT_EQ(renderer_->window_size(), (PixelSize{kWindowWidth, kWindowHeight}));
  EXPECT_EQ(renderer_->render_size(), (PixelSize{1920, 1080}));
  const auto& config = renderer_->surface_config();
  EXPECT_EQ(config.width, static_cast<std::uint32_t>(kWindowWidth));
  EXPECT_EQ(config.height, static_cast<std::uint32_t>(kWindowHeight));
  EXPECT_EQ(config.usage, WGPUTextureUsage_RenderAttachment);
  EXPECT_EQ(config.alphaMode, WGPUCompositeAlphaMode_Auto);
  EXPECT_NE(config.format, WGPUTextureFormat_Undefined);
  EXPECT_EQ(config.presentMode, WGPUPresentMode_Fifo);
  EXPECT_EQ(renderer_->letterbox(), letterbox_rect({kWindowWidth, kWindowHeight}, {1920, 1080}));
}

TEST_F(RendererWindow, PresentsFramesAndReadsThemBackAtTheRenderSize) {
  create_renderer();
  // 4:3 in the 16:9 window: the window shows black bars at its sides, the image has none.
  renderer_->set_render_size(48, 36);
  for (int i = 0; i < 3; ++i) {
    auto result = frame();
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_FALSE(*result) << "nothing is read back without capture";
  }
  std::optional<CapturedFrame> captured;
  for (int i = 0; i < 200 && !captured; ++i) {
    auto result = frame(true);
    ASSERT_TRUE(result) << result.error().to_string();
    if (*result) captured = std::move(**result);
  }
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->width, 48u);
  EXPECT_EQ(captured->height, 36u);
  // In the recording format: white is Y 235 with neutral chroma everywhere, so the window's black
  // bars or GUI are nowhere in it.
  EXPECT_EQ(captured->format, FrameFormat::I420);
  const I420Planes planes = i420_planes({48, 36});
  ASSERT_EQ(captured->pixels.size(), planes.total);
  const auto begin = captured->pixels.begin();
  const auto off_y = std::count_if(begin, begin + planes.y_bytes, [](std::byte b) { return b != std::byte{235}; });
  const auto off_chroma =
      std::count_if(begin + planes.u_offset, captured->pixels.end(), [](std::byte b) { return b != std::byte{128}; });
  EXPECT_EQ(off_y, 0) << "the offscreen image, not the window with its black bars";
  EXPECT_EQ(off_chroma, 0);
  auto shot = screenshot();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->pixels[0], 0) << "the window's left edge is a bar";
}

// A render size the recording format cannot hold is refused with a message; the window keeps
// being drawn and a valid size captures again.
TEST_F(RendererWindow, CaptureAtASizeTheRecordingFormatCannotHoldIsAnError) {
  create_renderer();
  renderer_->set_render_size(47, 26);
  // A frame whose surface image was not ready is skipped before any capture.
  auto refused = frame(true);
  for (int i = 0; i < 20 && refused; ++i)
    refused = frame(true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("47x26"), std::string::npos) << refused.error().to_string();
  ASSERT_TRUE(frame(false));

  renderer_->set_render_size(48, 26);
  std::optional<CapturedFrame> captured;
  for (int i = 0; i < 200 && !captured; ++i) {
    auto result = frame(true);
    ASSERT_TRUE(result) << result.error().to_string();
    if (*result) captured = std::move(**result);
  }
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->pixels.size(), 48u * 26u * 3u / 2u);
}

// A GPU error (here a target wider than any GPU's largest texture) skips the frames it spoils instead of
// submitting invalid work, which the GPU interface answers by ending the process; the error is
// kept for the frame loop to tell, and a valid size draws and captures again.
TEST_F(RendererWindow, AGpuErrorSkipsFramesAndDrawingRecovers) {
  create_renderer();
  EXPECT_EQ(renderer_->take_gpu_faults().errors, 0u);
  renderer_->set_render_size(65536, 10);
  for (int i = 0; i < 3; ++i) {
    auto skipped = frame(true);
    ASSERT_TRUE(skipped) << "not an error box on every frame: " << skipped.error().to_string();
    EXPECT_FALSE(*skipped);
  }
  const GpuFaults faults = renderer_->take_gpu_faults();
  EXPECT_GE(faults.errors, 1u);
  EXPECT_NE(faults.first_error.find("65536"), std::string::npos) << faults.first_error;
  EXPECT_FALSE(faults.lost);

  renderer_->set_render_size(48, 26);
  std::optional<CapturedFrame> captured;
  for (int i = 0; i < 200 && !captured; ++i) {
    auto result = frame(true);
    ASSERT_TRUE(result) << result.error().to_string();
    if (*result) captured = std::move(**result);
  }
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->width, 48u);
  EXPECT_EQ(renderer_->take_gpu_faults().errors, 0u) << "the valid frames reported nothing";
}

TEST_F(RendererWindow, ResizeFollowsTheWindowButAMinimisedWindowChangesNothing) {
  create_renderer();
  const BlitUniforms before = renderer_->letterbox();
  renderer_->resize(0, 0);
  renderer_->resize(0, 200);
  EXPECT_EQ(renderer_->window_size(), (PixelSize{kWindowWidth, kWindowHeight}));
  EXPECT_EQ(renderer_->surface_config().width, static_cast<std::uint32_t>(kWindowWidth));
  EXPECT_EQ(renderer_->letterbox(), before);

  glfwSetWindowSize(window_, 400, 500);
  renderer_->resize(400, 500);
  EXPECT_EQ(renderer_->window_size(), (PixelSize{400, 500}));
  EXPECT_EQ(renderer_->surface_config().width, 400u);
  EXPECT_EQ(renderer_->surface_config().height, 500u);
  EXPECT_EQ(renderer_->letterbox(), letterbox_rect({400, 500}, {1920, 1080}));
  EXPECT_EQ(renderer_->render_size(), (PixelSize{1920, 1080})) << "resizing never changes the render size";

  renderer_->set_render_size(1080, 1920);
  EXPECT_EQ(renderer_->letterbox(), letterbox_rect({400, 500}, {1080, 1920}));
  for (int i = 0; i < 3; ++i) {
    auto result = frame();
    ASSERT_TRUE(result) << result.error().to_string();
  }
}

// A portrait image in a landscape window: a centred white strip with black on both sides.
TEST_F(RendererWindow, OutsideTheLetterboxTheWindowIsBlack) {
  create_renderer();
  renderer_->set_render_size(90, 160);
  const float half_width = renderer_->letterbox().viewport[2] * kWindowWidth / 2.0f;
  const int strip_left = static_cast<int>(kWindowWidth / 2.0f - half_width);
  const int strip_right = static_cast<int>(kWindowWidth / 2.0f + half_width);

  auto shows_strip = [&](const RgbaImage& shot) {
    if (shot.width != static_cast<std::uint32_t>(kWindowWidth)) return false;
    for (const std::uint32_t y : {5u, shot.height / 2, shot.height - 5}) {
      for (std::uint32_t x = 0; x < shot.width; x += 3) {
        const int red = shot.pixels[(std::size_t{y} * shot.width + x) * 4];
        const int xi = static_cast<int>(x);
        if (xi < strip_left - 2 || xi > strip_right + 2) {
          if (red != 0) return false;
        } else if (xi > strip_left + 2 && xi < strip_right - 2) {
          if (red != 255) return false;
        }
      }
    }
    return true;
  };
  bool seen = false;
  for (int attempt = 0; attempt < 50 && !seen; ++attempt) {
    auto result = frame();
    ASSERT_TRUE(result) << result.error().to_string();
    if (auto shot = screenshot()) seen = shows_strip(*shot);
  }
  EXPECT_TRUE(seen) << "no screenshot showed the strip from x " << strip_left << " to " << strip_right;
}

// Drivers differ in which kind of format they list first; the window must hold the recording's
// bytes on either kind, not the linear values that a format storing values as they are shows darker.
TEST_F(RendererWindow, TheWindowShowsTheOffscreenBytesOnEitherKindOfSurfaceFormat) {
  for (const WGPUTextureFormat format : {WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_BGRA8Unorm}) {
    SCOPED_TRACE(is_srgb_format(format) ? "sRGB surface" : "unorm surface");
    renderer_.reset();
    create_renderer({}, kMidGreyVisual, format);
    ASSERT_EQ(renderer_->surface_config().format, format);
    renderer_->set_render_size(kWindowWidth, kWindowHeight);
    // Until the picture has reached the screen: the centre is black before.
    std::array<int, 3> centre{};
    for (int attempt = 0; attempt < 50 && centre[0] == 0; ++attempt) {
      auto result = frame();
      ASSERT_TRUE(result) << result.error().to_string();
      if (auto shot = screenshot(); shot && shot->width == static_cast<std::uint32_t>(kWindowWidth)) {
        const std::size_t i = (std::size_t{shot->height / 2} * shot->width + shot->width / 2) * 4;
        centre = {shot->pixels[i], shot->pixels[i + 1], shot->pixels[i + 2]};
      }
    }
    EXPECT_EQ(centre, (std::array<int, 3>{kMidGreyByte, kMidGreyByte, kMidGreyByte}));
  }
}

TEST_F(RendererWindow, DrivesTheGuiHookOncePerPresentedFrame) {
  auto log = std::make_shared<PainterLog>();
  WGPUTextureFormat given_format = WGPUTextureFormat_Undefined;
  create_renderer([&](WGPUDevice device, WGPUQueue queue, WGPUTextureFormat format) -> std::unique_ptr<GuiPainter> {
    EXPECT_NE(device, nullptr);
    EXPECT_NE(queue, nullptr);
    given_format = format;
    return std::make_unique<RecordingPainter>(log);
  });
  EXPECT_EQ(given_format, renderer_->surface_config().format);
  renderer_->set_render_size(16, 9);
  ASSERT_TRUE(frame(false, GuiFrame{nullptr, true}));
  ASSERT_TRUE(frame(false, GuiFrame{nullptr, false}));
  const std::vector<std::string> one_frame{"update_textures", "upload", "draw"};
  std::vector<std::string> two_frames = one_frame;
  two_frames.insert(two_frames.end(), one_frame.begin(), one_frame.end());
  EXPECT_EQ(log->calls, two_frames);
  EXPECT_EQ(log->fonts_changed, (std::vector<bool>{true, false}));
  EXPECT_EQ(log->last_size, (PixelSize{kWindowWidth, kWindowHeight}));
}

} // namespace
} // namespace morvelle
