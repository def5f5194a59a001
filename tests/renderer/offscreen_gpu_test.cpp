#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "renderer/blit_stage.hpp"
#include "renderer/gpu_context.hpp"
#include "renderer/logo_texture.hpp"
#include "renderer/offscreen_renderer.hpp"
#include "renderer/pattern_shader.hpp"

namespace morvelle {

namespace embedded {
extern const std::span<const unsigned char> kLogoPng;
}

namespace {

// One device for the whole suite: lavapipe is slow to open.
class OffscreenGpu : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    auto opened = GpuContext::open_headless();
    ASSERT_TRUE(opened) << opened.error().to_string();
    gpu_ = new GpuContext(std::move(*opened));
  }
  static void TearDownTestSuite() {
    delete gpu_;
    gpu_ = nullptr;
  }

  static OffscreenRenderer make_renderer(PixelSize size, const VisualShaders& shaders = test::pattern_shaders()) {
    auto renderer = OffscreenRenderer::create(*gpu_, shaders);
    EXPECT_TRUE(renderer) << renderer.error().to_string();
    renderer->set_render_size(size);
    return std::move(*renderer);
  }

  static Uniforms frame_uniforms(PixelSize size, std::uint32_t id) {
    TripParams trip;
    trip.trip_scene = static_cast<float>(id);
    return pack_uniforms(size, Nanos(0), AudioFeatures{}, trip);
  }

  static CapturedFrame render_and_wait(OffscreenRenderer& renderer, std::uint32_t id, std::uint32_t visual = 1) {
    auto started = renderer.render(frame_uniforms(renderer.render_size(), id), visual, FrameFormat::Rgba8Srgb);
    EXPECT_TRUE(started) << started.error().to_string();
    if (started && *started) return std::move(**started);
    auto frame = renderer.wait_for_capture();
    EXPECT_TRUE(frame) << frame.error().to_string();
    return frame ? std::move(*frame) : CapturedFrame{};
  }

  static void expect_pattern(const CapturedFrame& frame, std::uint32_t id, bool swapped) {
    ASSERT_EQ(frame.pixels.size(), std::size_t{frame.width} * frame.height * 4);
    int mismatches = 0;
    for (std::uint32_t y = 0; y < frame.height; ++y) {
      for (std::uint32_t x = 0; x < frame.width; ++x) {
        const auto want = test::expected_pattern(x, y, id, swapped);
        const std::size_t at = (std::size_t{y} * frame.width + x) * 4;
        for (int c = 0; c < 4; ++c) {
          if (static_cast<std::uint8_t>(frame.pixels[at + c]) != want[c] && ++mismatches <= 5)
            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }

  // Runs `body` inside a validation error scope and returns the first error's text, if any.
  template <typename Body> static std::string validation_errors(Body body) {
    wgpuDevicePushErrorScope(gpu_->device(), WGPUErrorFilter_Validation);
    body();
    struct Outcome {
      bool done = false;
      std::string message;
    } outcome;
    WGPUPopErrorScopeCallbackInfo info{};
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message, void* user, void*) {
      auto* out = static_cast<Outcome*>(user);
      out->done = true;
      if (type != WGPUErrorType_NoError) out->message = from_gpu_text(message);
    };
    info.userdata1 = &outcome;
    wgpuDevicePopErrorScope(gpu_->device(), info);
    for (int i = 0; i < 100 && !outcome.done; ++i)
      gpu_->poll(true);
    EXPECT_TRUE(outcome.done);
    return outcome.message;
  }

  static inline GpuContext* gpu_ = nullptr;
};

// Width 1080 needs a padded row pitch (4320 -> 4352 bytes): the unpadding must drop exactly the
// padding and keep the rows in order, top row first.
TEST_F(OffscreenGpu, ReadsBackAKnownImageByteForByteThroughAPaddedPitch) {
  OffscreenRenderer renderer = make_renderer({1080, 5});
  const CapturedFrame frame = render_and_wait(renderer, 0xA5);
  EXPECT_EQ(frame.width, 1080u);
  EXPECT_EQ(frame.height, 5u);
  expect_pattern(frame, 0xA5, false);
}

TEST_F(OffscreenGpu, VisualNumberChoosesThePipeline) {
  OffscreenRenderer renderer = make_renderer({24, 3});
  const struct {
    std::uint32_t visual;
    bool matrix;
  } cases[] = {{0, false}, {1, false}, {3, false}, {4, true}, {9, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("visual " + std::to_string(c.visual));
    expect_pattern(render_and_wait(renderer, 7, c.visual), 7, c.matrix);
  }
}

TEST_F(OffscreenGpu, SetRenderSizeRecreatesTheTargetOnlyOnChange) {
  auto created = OffscreenRenderer::create(*gpu_, test::pattern_shaders());
  ASSERT_TRUE(created);
  OffscreenRenderer& renderer = *created;
  EXPECT_EQ(renderer.render_size(), (PixelSize{1920, 1080}));

  const WGPUTexture initial = renderer.offscreen_texture();
  EXPECT_FALSE(renderer.set_render_size({1920, 1080}));
  EXPECT_EQ(renderer.offscreen_texture(), initial);

  EXPECT_TRUE(renderer.set_render_size({0, 0}));
  EXPECT_EQ(renderer.render_size(), (PixelSize{1, 1}));
  EXPECT_NE(renderer.offscreen_texture(), initial);
  const WGPUTexture one_by_one = renderer.offscreen_texture();
  EXPECT_FALSE(renderer.set_render_size({1, 0}));
  EXPECT_EQ(renderer.offscreen_texture(), one_by_one);

  EXPECT_TRUE(renderer.set_render_size({40, 2}));
  const CapturedFrame frame = render_and_wait(renderer, 3);
  EXPECT_EQ(frame.width, 40u);
  EXPECT_EQ(frame.height, 2u);
  expect_pattern(frame, 3, false);
}

// Capture on every frame, with each frame's GPU work finished before the next call: every call
// hands back an earlier frame (the previous one, or its own when the GPU was that quick), in
// order and without loss; after capture stops the frames still in flight arrive.
TEST_F(OffscreenGpu, CapturedFramesComeBackInOrderAndSurviveTheEndOfCapture) {
  const PixelSize size{64, 4};
  OffscreenRenderer renderer = make_renderer(size);
  std::vector<std::uint32_t> returned;
  constexpr std::uint32_t kCaptured = 5;
  for (std::uint32_t id = 1; id <= kCaptured + 3; ++id) {
    const bool capture = id <= kCaptured;
    auto result =
        renderer.render(frame_uniforms(size, id), 1, capture ? std::optional(FrameFormat::Rgba8Srgb) : std::nullopt);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_LE(renderer.captures_in_flight(), CaptureQueue::kMaxInFlight);
    if (*result) {
      const std::uint32_t got = test::frame_id(**result);
      EXPECT_TRUE(got == id || got + 1 == id) << "call " << id << " returned frame " << got;
      EXPECT_EQ((*result)->width, size.width);
      returned.push_back(got);
    } else if (capture) {
      EXPECT_EQ(id, returned.size() + 1) << "a frame is missing at call " << id;
    }
    gpu_->poll(true); // the mappings complete before the next call
  }
  EXPECT_EQ(returned, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(renderer.captures_in_flight(), 0u);
}

// Only collecting frees a place, so two copies submitted without a collect in between fill the
// queue, whatever the GPU has finished meanwhile.
TEST_F(OffscreenGpu, AThirdCopyWhileTwoAreInFlightIsSkipped) {
  OffscreenRenderer renderer = make_renderer({16, 2});
  CaptureQueue queue;
  auto submit_copy = [&](std::uint32_t id) -> bool {
    renderer.write_uniforms(frame_uniforms(renderer.render_size(), id));
    const CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(gpu_->device(), nullptr));
    renderer.encode_visual_pass(encoder.get(), 1);
    auto copy =
        queue.record_rgba_copy(gpu_->device(), encoder.get(), renderer.offscreen_texture(), renderer.render_size());
    const CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    const WGPUCommandBuffer buffer = commands.get();
    wgpuQueueSubmit(gpu_->queue(), 1, &buffer);
    if (!copy) return false;
    EXPECT_TRUE(queue.start_mapping(std::move(*copy), MonoClock::now()));
    return true;
  };
  EXPECT_TRUE(submit_copy(1));
  EXPECT_TRUE(submit_copy(2));
  EXPECT_FALSE(submit_copy(3));
  EXPECT_EQ(queue.in_flight(), 2u);

  gpu_->poll(true);
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 3; ++i) {
    auto frame = queue.collect();
    ASSERT_TRUE(frame) << frame.error().to_string();
    if (*frame) ids.push_back(test::frame_id(**frame));
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(submit_copy(4)) << "collected frames free their places";
}

// A read-back whose mapping fails is reported once and gives its place up, so that recording
// goes on capturing the frames after it.
TEST_F(OffscreenGpu, AFailedMappingFreesItsPlace) {
  OffscreenRenderer renderer = make_renderer({16, 2});
  CaptureQueue queue;
  // The staging buffer of the submitted copy (owned by the queue), or null when none was made.
  auto submit_copy = [&](std::uint32_t id) -> WGPUBuffer {
    renderer.write_uniforms(frame_uniforms(renderer.render_size(), id));
    const CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(gpu_->device(), nullptr));
    renderer.encode_visual_pass(encoder.get(), 1);
    auto copy =
        queue.record_rgba_copy(gpu_->device(), encoder.get(), renderer.offscreen_texture(), renderer.render_size());
    const CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    const WGPUCommandBuffer buffer = commands.get();
    wgpuQueueSubmit(gpu_->queue(), 1, &buffer);
    if (!copy) return nullptr;
    const WGPUBuffer staging = copy->buffer.get();
    EXPECT_TRUE(queue.start_mapping(std::move(*copy), MonoClock::now()));
    return staging;
  };
  const WGPUBuffer first = submit_copy(1);
  ASSERT_NE(first, nullptr);
  // Unmapping a buffer whose mapping is still pending (nothing has polled the device since its
  // copy was submitted) aborts that mapping.
  wgpuBufferUnmap(first);
  ASSERT_NE(submit_copy(2), nullptr);
  ASSERT_EQ(submit_copy(3), nullptr) << "both places are taken";
  gpu_->poll(true);

  auto failed = queue.collect();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "kan staging buffer niet mappen");
  EXPECT_EQ(queue.in_flight(), 1u);
  ASSERT_NE(submit_copy(4), nullptr) << "the failed read-back's place is free again";
  gpu_->poll(true);
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 3; ++i) {
    auto frame = queue.collect();
    ASSERT_TRUE(frame) << frame.error().to_string();
    if (*frame) ids.push_back(test::frame_id(**frame));
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 4}));
}

// Caps the process's address space a little above what it uses now, for as long as it lives.
class AddressSpaceCap {
public:
  explicit AddressSpaceCap(std::size_t headroom) {
    ok_ = getrlimit(RLIMIT_AS, &saved_) == 0;
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    ok_ = ok_ && static_cast<bool>(statm >> pages);
    rlimit capped = saved_;
    capped.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom;
    ok_ = ok_ && setrlimit(RLIMIT_AS, &capped) == 0;
  }
  ~AddressSpaceCap() {
    if (ok_) setrlimit(RLIMIT_AS, &saved_);
  }
  AddressSpaceCap(const AddressSpaceCap&) = delete;
  AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;
  bool ok() const { return ok_; }

private:
  rlimit saved_{};
  bool ok_ = false;
};

// A read-back whose frame memory cannot be had is dropped before its buffer is mapped, with an
// error for the caller to tell; the next one is read back as usual.
TEST_F(OffscreenGpu, AReadBackWithoutMemoryIsDroppedBeforeItsMapping) {
  // 80 MiB a frame: more than the C library keeps at hand in memory it already has.
  constexpr PixelSize kWide{8192, 2560};
  OffscreenRenderer renderer = make_renderer(kWide);
  CaptureQueue queue;
  const auto submit_copy = [&] {
    const CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(gpu_->device(), nullptr));
    auto copy = queue.record_rgba_copy(gpu_->device(), encoder.get(), renderer.offscreen_texture(), kWide);
    const CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    const WGPUCommandBuffer buffer = commands.get();
    wgpuQueueSubmit(gpu_->queue(), 1, &buffer);
    return copy;
  };
  auto first = submit_copy();
  ASSERT_TRUE(first);
  Status mapping;
  {
    AddressSpaceCap cap(std::size_t{8} << 20);
    ASSERT_TRUE(cap.ok());
    mapping = queue.start_mapping(std::move(*first), MonoClock::now());
  }
  ASSERT_FALSE(mapping);
  EXPECT_EQ(mapping.error().to_string(), "te weinig geheugen voor een opnameframe van 83886080 bytes");
  EXPECT_EQ(queue.in_flight(), 0u);

  auto second = submit_copy();
  ASSERT_TRUE(second);
  ASSERT_TRUE(queue.start_mapping(std::move(*second), MonoClock::now()));
  gpu_->poll(true);
  auto frame = queue.collect();
  ASSERT_TRUE(frame) << frame.error().to_string();
  ASSERT_TRUE(*frame);
  EXPECT_EQ((*frame)->pixels.size(), frame_bytes(FrameFormat::Rgba8Srgb, kWide));
}

// The logo is uploaded with the right row layout and reaches group 1 of the fractal pipeline.
TEST_F(OffscreenGpu, LogoTexelsReachTheFractalPipeline) {
  constexpr int kStride = 97;
  const std::string probe = R"(
@group(1) @binding(0) var logo_texture: texture_2d<f32>;
@group(1) @binding(1) var logo_sampler: sampler;
@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  var points = array<vec2<f32>, 3>(vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0), vec2<f32>(-1.0, 1.0));
  return vec4<f32>(points[index], 0.0, 1.0);
}
@fragment
fn fs_main(@builtin(position) frag: vec4<f32>) -> @location(0) vec4<f32> {
  return textureLoad(logo_texture, vec2<i32>(frag.xy) * 97, 0);
})";
  OffscreenRenderer renderer = make_renderer({15, 15}, VisualShaders{probe, test::pattern_shader(true)});
  const CapturedFrame frame = render_and_wait(renderer, 0);
  auto logo = decode_rgba(embedded::kLogoPng);
  ASSERT_TRUE(logo);
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      const std::size_t src = (std::size_t{y} * kStride * logo->width + std::size_t{x} * kStride) * 4;
      const std::size_t dst = (std::size_t{y} * frame.width + x) * 4;
      for (int c = 0; c < 4; ++c) {
        // sRGB decode on load and encode on store may differ by one step.
        EXPECT_NEAR(static_cast<int>(frame.pixels[dst + c]), static_cast<int>(logo->pixels[src + c]), 1)
            << x << "," << y << " channel " << c;
      }
    }
  }
}

TEST_F(OffscreenGpu, EmbeddedShadersBuildValidPipelinesAndOpaqueFrames) {
  std::optional<OffscreenRenderer> renderer;
  const std::string errors = validation_errors([&] {
    auto created = OffscreenRenderer::create(*gpu_);
    ASSERT_TRUE(created) << created.error().to_string();
    renderer.emplace(std::move(*created));
    renderer->set_render_size({32, 18});
    BlitStage::create(gpu_->device(), gpu_->queue(), WGPUTextureFormat_BGRA8UnormSrgb, BlitUniforms{},
                      renderer->offscreen_view());
  });
  EXPECT_EQ(errors, "");
  ASSERT_TRUE(renderer);
  for (std::uint32_t visual : {1u, 4u}) {
    const CapturedFrame frame = render_and_wait(*renderer, 0, visual);
    ASSERT_EQ(frame.pixels.size(), 32u * 18u * 4u);
    for (std::size_t i = 3; i < frame.pixels.size(); i += 4)
      ASSERT_EQ(static_cast<int>(frame.pixels[i]), 255) << "visual " << visual;
  }
}

// The blit draws the offscreen image into the letterbox rectangle and black around it; here into a
// plain texture standing in for the window.
TEST_F(OffscreenGpu, BlitFillsTheLetterboxAndLeavesBarsBlack) {
  const std::string white = R"(
@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  var points = array<vec2<f32>, 3>(vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0), vec2<f32>(-1.0, 1.0));
  return vec4<f32>(points[index], 0.0, 1.0);
}
@fragment
fn fs_main() -> @location(0) vec4<f32> { return vec4<f32>(1.0); })";
  OffscreenRenderer renderer = make_renderer({9, 16}, VisualShaders{white, white});
  const PixelSize window{64, 36};
  const BlitUniforms rect = letterbox_rect(window, renderer.render_size());
  BlitStage blit =
      BlitStage::create(gpu_->device(), gpu_->queue(), WGPUTextureFormat_RGBA8Unorm, rect, renderer.offscreen_view());
  auto screen = create_texture_2d(gpu_->device(), "Test Screen", window, WGPUTextureFormat_RGBA8Unorm,
                                  WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);

  CaptureQueue queue;
  renderer.write_uniforms(frame_uniforms(renderer.render_size(), 0));
  const CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(gpu_->device(), nullptr));
  renderer.encode_visual_pass(encoder.get(), 1);
  blit.encode(encoder.get(), screen.view.get());
  auto copy = queue.record_rgba_copy(gpu_->device(), encoder.get(), screen.texture.get(), window);
  ASSERT_TRUE(copy);
  const CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer buffer = commands.get();
  wgpuQueueSubmit(gpu_->queue(), 1, &buffer);
  EXPECT_TRUE(queue.start_mapping(std::move(*copy), MonoClock::now()));
  gpu_->poll(true);
  auto frame = queue.collect();
  ASSERT_TRUE(frame && *frame);

  // 9:16 in 16:9 leaves a centred strip of 64 * 0.31640625 = 20.25 pixels.
  for (std::uint32_t y = 0; y < window.height; ++y) {
    for (std::uint32_t x = 0; x < window.width; ++x) {
      const auto red = static_cast<int>((*frame)->pixels[(std::size_t{y} * window.width + x) * 4]);
      const float centre_x = (static_cast<float>(x) + 0.5f) / window.width * 2.0f - 1.0f;
      if (centre_x < rect.viewport[0] - 0.05f || centre_x > rect.viewport[2] + 0.05f) {
        ASSERT_EQ(red, 0) << x << "," << y;
      } else if (centre_x > rect.viewport[0] + 0.05f && centre_x < rect.viewport[2] - 0.05f) {
        ASSERT_EQ(red, 255) << x << "," << y;
      }
    }
  }
}

} // namespace
} // namespace morvelle
