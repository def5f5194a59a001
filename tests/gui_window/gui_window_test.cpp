#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "renderer/gui_renderer.hpp"
#include "renderer/logo_texture.hpp"
#include "renderer/renderer.hpp"
#include "support/child_run.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"
#include "ui/gui.hpp"
#include "ui/ui_canvas.hpp"
#include "ui/ui_pass.hpp"
#include "ui/visual_menu.hpp"

// From the window library's X11 native interface; its header's X11 macros clash with our names.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace morvelle {
namespace {

constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 400;

// A flat mid-grey visual: anything else in a read-back frame would be the GUI.
const char* const kGreyVisual = R"(
@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  var points = array<vec2<f32>, 3>(vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0), vec2<f32>(-1.0, 1.0));
  return vec4<f32>(points[index], 0.0, 1.0);
}
@fragment
fn fs_main() -> @location(0) vec4<f32> { return vec4<f32>(0.2, 0.2, 0.2, 1.0); })";

using Rgb = std::array<int, 3>;

Rgb pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * image.width + x) * 4;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

bool near(Rgb a, Rgb b, int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

double to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double to_srgb(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }

// A premultiplied colour with `alpha` over `below` as the surface stores it.
Rgb over_premultiplied(Rgb colour, int alpha, Rgb below, bool srgb) {
  const double a = alpha / 255.0;
  Rgb out{};
  for (int i = 0; i < 3; ++i) {
    const double pm = colour[i] / 255.0, dst = below[i] / 255.0;
    const double v = srgb ? to_srgb(to_linear(pm) + to_linear(dst) * (1.0 - a)) : pm + dst * (1.0 - a);
    out[i] = static_cast<int>(std::lround(v * 255.0));
  }
  return out;
}

// A straight-alpha colour over `below`.
Rgb over(Rgb colour, int alpha, Rgb below, bool srgb) {
  Rgb pm{};
  for (int i = 0; i < 3; ++i)
    pm[i] = static_cast<int>(std::lround(colour[i] * alpha / 255.0));
  return over_premultiplied(pm, alpha, below, srgb);
}

// Whether any pixel of `area` (in points, `scale` pixels each) shows `colour` within `tolerance`
// steps: one for a fully covered glyph pixel.
bool shows(const RgbaImage& image, const TracedItem& area, Rgb colour, float scale = 1.0f, int tolerance = 1) {
  const auto x0 = std::uint32_t(std::max(area.min.x * scale, 0.0f)),
             y0 = std::uint32_t(std::max(area.min.y * scale, 0.0f));
  const auto x1 = std::uint32_t(area.max.x * scale), y1 = std::uint32_t(area.max.y * scale);
  for (auto y = y0; y < y1 && y < image.height; ++y)
    for (auto x = x0; x < x1 && x < image.width; ++x)
      if (near(pixel(image, x, y), colour, tolerance)) return true;
  return false;
}

// Whether any pixel of `area` is clearly green, as only the version tag's text is.
bool shows_green(const RgbaImage& image, const TracedItem& area) {
  for (auto y = std::uint32_t(area.min.y); y < std::uint32_t(area.max.y) && y < image.height; ++y)
    for (auto x = std::uint32_t(area.min.x); x < std::uint32_t(area.max.x) && x < image.width; ++x) {
      const Rgb p = pixel(image, x, y);
      if (p[1] > p[0] + 50 && p[1] > p[2] + 30) return true;
    }
  return false;
}

// The whole program's drawing path in a real window on a private X server: the GUI context with
// its window-input adapter, the renderer with the ImGui painter, screenshots through the X server.
class GuiWindow : public ::testing::Test {
protected:
  GuiWindow() = default;
  // On a screen of `width` x `height` pixels.
  GuiWindow(int width, int height) : x_server_(width, height) {}

  // A window of `width` x `height` points on a display whose scale factor is `scale`, which the
  // window system reads from the X server's resources as desktops set it.
  void open(int width, int height, float scale) {
    ASSERT_TRUE(x_server_.ok());
    const std::string dpi = "Xft.dpi:\t" + std::to_string(std::lround(96.0f * scale)) + "\n";
    ASSERT_EQ(
        test::run_child("xprop", {"-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", dpi}).exit_code,
        0);
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    glfw_ready_ = true;
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    width_ = int(std::lround(width * scale));
    height_ = int(std::lround(height * scale));
    window_ = glfwCreateWindow(width_, height_, "Morvelle", nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    float sx = 0.0f, sy = 0.0f;
    glfwGetWindowContentScale(window_, &sx, &sy);
    ASSERT_FLOAT_EQ(sx, scale) << "the window system did not take the display's scale";
    scale_ = sx;
    auto created = Renderer::create(window_, imgui_painter_factory(), VisualShaders{kGreyVisual, kGreyVisual});
    ASSERT_TRUE(created) << created.error().to_string();
    renderer_ = std::move(*created);
    // The read-back frame covers the same pixels as the window.
    renderer_->set_render_size(std::uint32_t(width_), std::uint32_t(height_));
    gui_ = std::make_unique<Gui>();
    gui_->attach(window_, scale_);
    gui_->record_trace(&trace_);
    inputs_.resolution_label = "FullHD";
    inputs_.visual_label = "2026 · Fractal № One";
    inputs_.audio.audio_active = 1.0f;
  }
  void TearDown() override {
    renderer_.reset();
    gui_.reset();
    if (window_) glfwDestroyWindow(window_);
    if (glfw_ready_) glfwTerminate();
  }

  // One frame as the frame loop runs it.
  Result<std::optional<CapturedFrame>> frame(bool capture, UiActions* actions_out = nullptr) {
    glfwPollEvents();
    UiActions actions;
    const GuiFrame gui = gui_->run(inputs_, actions, scale_);
    if (actions_out) *actions_out = actions;
    return renderer_->render(AudioFeatures{}, TripParams{}, gui, scale_, capture);
  }

  std::optional<RgbaImage> screenshot() {
    const std::string xid = std::to_string(glfwGetX11Window(window_));
    const auto file = dir_ / "shot.png";
    if (test::run_child("import", {"-window", xid, file.string()}).exit_code != 0) return std::nullopt;
    const std::string bytes = test::read_file(file);
    auto image = decode_rgba(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    if (!image || image->width != std::uint32_t(width_)) return std::nullopt;
    return std::move(*image);
  }

  // Moves the pointer onto `item` (in points) and clicks there like a user, through the X server;
  // the actions of the frames until one of them has `done`, or of the last frame.
  template <typename Done> UiActions click(const TracedItem& item, Done done) {
    const std::string xid = std::to_string(glfwGetX11Window(window_));
    const ImVec2 centre((item.min.x + item.max.x) / 2.0f, (item.min.y + item.max.y) / 2.0f);
    const int x = int(centre.x * scale_), y = int(centre.y * scale_);
    EXPECT_EQ(
        test::run_child("xdotool", {"mousemove", "--window", xid, std::to_string(x), std::to_string(y)}).exit_code, 0);
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(frame(false));
    EXPECT_EQ(test::run_child("xdotool", {"click", "1"}).exit_code, 0);
    UiActions actions;
    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE(frame(false, &actions));
      if (done(actions)) break;
    }
    return actions;
  }

  const TracedItem& item(TracedKind kind, const std::string& text) {
    const TracedItem* found = trace_.find(kind, text);
    if (!found) throw std::runtime_error("not drawn: " + text);
    return *found;
  }

  test::XServer x_server_{1280, 720};
  test::TempDir dir_;
  bool glfw_ready_ = false;
  GLFWwindow* window_ = nullptr;
  int width_ = 0, height_ = 0;
  float scale_ = 1.0f;
  std::unique_ptr<Renderer> renderer_;
  std::unique_ptr<Gui> gui_;
  UiTrace trace_;
  UiInputs inputs_;
};

TEST_F(GuiWindow, ScreenshotShowsTheControlsTheRecordedFrameDoesNot) {
  ASSERT_NO_FATAL_FAILURE(open(kWindowWidth, kWindowHeight, 1.0f));
  glfwShowWindow(window_);
  const bool srgb = is_srgb_format(renderer_->surface_config().format);
  std::optional<CapturedFrame> recorded;
  std::optional<RgbaImage> shot;
  // Capture every frame; screenshot once a read-back has come back, so both show the same moment.
  for (int i = 0; i < 200 && !(recorded && shot); ++i) {
    auto result = frame(true);
    ASSERT_TRUE(result) << result.error().to_string();
    if (*result && !recorded) recorded = std::move(**result);
    if (recorded && i > 3) shot = screenshot();
  }
  ASSERT_TRUE(recorded);
  ASSERT_TRUE(shot);
  ASSERT_EQ(gui_->fonts().fallback, false);

  const Rgb background = pixel(*shot, 2, kWindowHeight / 2);
  const TracedItem& bar = *trace_.layer(kControlBarLayer);
  const TracedItem& status = *trace_.layer(kStatusLineLayer);
  const TracedItem& version = *trace_.layer(kVersionTagLayer);
  // Layer fills, sampled inside their inner margins.
  EXPECT_TRUE(near(pixel(*shot, std::uint32_t(bar.min.x + 6), std::uint32_t((bar.min.y + bar.max.y) / 2)),
                   over_premultiplied({8, 12, 24}, 215, background, srgb), 1));
  EXPECT_TRUE(near(pixel(*shot, std::uint32_t(status.min.x + 4), std::uint32_t((status.min.y + status.max.y) / 2)),
                   over({0, 0, 0}, 140, background, srgb), 1));
  EXPECT_TRUE(near(pixel(*shot, std::uint32_t(version.min.x + 3), std::uint32_t((version.min.y + version.max.y) / 2)),
                   over({0, 0, 0}, 120, background, srgb), 1));
  // Their texts: the bar's accent, the status line's ●, the version tag's green.
  EXPECT_TRUE(shows(*shot, item(TracedKind::Button, "● Opnemen"), {170, 230, 255}));
  EXPECT_TRUE(shows(*shot, status, {170, 230, 255}));
  EXPECT_TRUE(shows_green(*shot, version)) << "the version tag's thin text has no fully covered pixel";
  EXPECT_TRUE(shows(*shot, item(TracedKind::Button, "Sluiten"), {255, 180, 180}));

  // The recorded frame is the flat visual alone: each of its planes holds one value.
  ASSERT_EQ(recorded->width, std::uint32_t(kWindowWidth));
  ASSERT_EQ(recorded->height, std::uint32_t(kWindowHeight));
  ASSERT_EQ(recorded->format, FrameFormat::I420);
  const I420Planes planes = i420_planes({recorded->width, recorded->height});
  ASSERT_EQ(recorded->pixels.size(), planes.total);
  for (const auto [offset, length] :
       {std::pair{std::size_t{0}, planes.y_bytes}, std::pair{planes.u_offset, planes.chroma_bytes},
        std::pair{planes.v_offset, planes.chroma_bytes}}) {
    const auto plane = std::span(recorded->pixels).subspan(offset, length);
    const auto other = std::count_if(plane.begin(), plane.end(), [&](std::byte b) { return b != plane[0]; });
    EXPECT_EQ(other, 0) << "samples that differ from the visual's colour in the plane at " << offset;
  }
}

TEST_F(GuiWindow, PointerClicksInTheWindowReachTheButtons) {
  ASSERT_NO_FATAL_FAILURE(open(kWindowWidth, kWindowHeight, 1.0f));
  glfwShowWindow(window_);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(frame(false));
  const TracedItem close = item(TracedKind::Button, "Sluiten");
  const std::string xid = std::to_string(glfwGetX11Window(window_));
  const int x = int((close.min.x + close.max.x) / 2), y = int((close.min.y + close.max.y) / 2);
  ASSERT_EQ(test::run_child("xdotool", {"mousemove", "--window", xid, std::to_string(x), std::to_string(y)}).exit_code,
            0);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(frame(false));
  ASSERT_EQ(test::run_child("xdotool", {"click", "1"}).exit_code, 0);
  bool closed = false;
  for (int i = 0; i < 50 && !closed; ++i) {
    UiActions actions;
    ASSERT_TRUE(frame(false, &actions));
    closed = actions.close;
  }
  EXPECT_TRUE(closed);
}

// The smallest window the program allows, on displays of several scale factors: every control
// of the bar is drawn inside it where the pointer finds it, and a real click on each does what
// it says. The text of each button showing inside its own rectangle means the scissor rectangles
// were scaled with the points.
class SmallGuiWindow : public GuiWindow, public ::testing::WithParamInterface<float> {
protected:
  // Small text may have no fully covered pixel; three quarters covered is still far from the
  // button's dark fill, the only other thing inside a button.
  static constexpr int kSmallGlyphTolerance = 60;
};

TEST_P(SmallGuiWindow, EveryBarButtonIsShownAndClickable) {
  constexpr int kMinWidth = 640, kMinHeight = 360;
  ASSERT_NO_FATAL_FAILURE(open(kMinWidth, kMinHeight, GetParam()));
  glfwShowWindow(window_);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(frame(false));
  const ImU32 theme_text = ImGui::GetColorU32(ImGuiCol_Text);
  const Rgb white{int(theme_text & 0xFF), int((theme_text >> 8) & 0xFF), int((theme_text >> 16) & 0xFF)};
  const Rgb accent{170, 230, 255};
  const struct {
    const char* text;
    Rgb colour;
    bool UiActions::*action; // null: the visual button, which opens the menu
  } buttons[] = {
      {"Visual · 2026 · Fractal № One  ▲", accent, nullptr},
      {"● Opnemen", accent, &UiActions::toggle_record},
      {"Resolutie · FullHD", white, &UiActions::cycle_resolution},
      {"Fullscreen", white, &UiActions::toggle_fullscreen},
      {"Sluiten", {255, 180, 180}, &UiActions::close},
  };

  std::optional<RgbaImage> shot;
  for (int i = 0; i < 20 && !shot; ++i) {
    ASSERT_TRUE(frame(false));
    shot = screenshot();
  }
  ASSERT_TRUE(shot);
  for (const auto& b : buttons) {
    const TracedItem& button = item(TracedKind::Button, b.text);
    EXPECT_GE(button.min.x, 0.0f) << b.text;
    EXPECT_LE(button.max.x, float(kMinWidth)) << b.text;
    EXPECT_LE(button.max.y, float(kMinHeight)) << b.text;
    EXPECT_TRUE(shows(*shot, button, b.colour, scale_, kSmallGlyphTolerance))
        << b.text << " shows no text in its place";
  }

  for (const auto& b : buttons) {
    const TracedItem button = item(TracedKind::Button, b.text);
    if (b.action == nullptr) {
      click(button, [&](const UiActions&) { return trace_.layer(kMenuColumn1Layer) != nullptr; });
      EXPECT_NE(trace_.layer(kMenuColumn1Layer), nullptr) << "the visual button opens the menu";
      click(button, [&](const UiActions&) { return trace_.layer(kMenuColumn1Layer) == nullptr; });
      EXPECT_EQ(trace_.layer(kMenuColumn1Layer), nullptr) << "and closes it again";
      continue;
    }
    const UiActions actions = click(button, [&](const UiActions& a) { return a.*(b.action); });
    EXPECT_TRUE(actions.*(b.action)) << b.text;
  }
}

INSTANTIATE_TEST_SUITE_P(DisplayScales, SmallGuiWindow, ::testing::Values(1.0f, 1.25f, 1.5f),
                         [](const auto& info) { return "Scale" + std::to_string(int(info.param * 100)); });

// Windows as wide as a desktop across monitors, around the WebGPU default texture limit (8192): the
// bar is drawn where the GUI laid it out, and a click on the drawn centre of "Sluiten" closes.
class WideGuiWindow : public GuiWindow, public ::testing::WithParamInterface<int> {
protected:
  static constexpr int kScreenWidth = 9100, kScreenHeight = 400;
  static constexpr int kHeight = 300;
  WideGuiWindow() : GuiWindow(kScreenWidth, kScreenHeight) {}
};

TEST_P(WideGuiWindow, TheDrawnCloseButtonCloses) {
  const int width = GetParam();
  ASSERT_NO_FATAL_FAILURE(open(width, kHeight, 1.0f));
  glfwShowWindow(window_);
  std::optional<RgbaImage> shot;
  for (int i = 0; i < 20 && !shot; ++i) {
    ASSERT_TRUE(frame(false));
    if (i >= 3) shot = screenshot();
  }
  ASSERT_TRUE(shot);
  const TracedItem close = item(TracedKind::Button, "Sluiten");
  const TracedItem record = item(TracedKind::Button, "● Opnemen");
  // Drawn where it was laid out: a click there is a click on it.
  EXPECT_TRUE(shows(*shot, close, {255, 180, 180}, 1.0f, 60)) << "\"Sluiten\" is not drawn in its place";
  EXPECT_TRUE(shows(*shot, record, {170, 230, 255}, 1.0f, 60)) << "\"Opnemen\" is not drawn in its place";
  const UiActions actions = click(close, [](const UiActions& a) { return a.close; });
  EXPECT_TRUE(actions.close);
  EXPECT_FALSE(actions.cycle_resolution);
}

INSTANTIATE_TEST_SUITE_P(Widths, WideGuiWindow, ::testing::Values(1280, 8192, 8193, 9000),
                         [](const auto& info) { return "Width" + std::to_string(info.param); });

} // namespace
} // namespace morvelle
