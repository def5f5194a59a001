#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recorder/recorder.hpp"
#include "renderer/gpu_context.hpp"
#include "renderer/offscreen_renderer.hpp"
#include "support/child_run.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

using namespace std::chrono_literals;

// Known colours, in areas whose edges fall between 2 x 2 chroma blocks: the saturated primaries
// and secondaries with white and black on top, eight greys in the middle, a gradient below.
constexpr PixelSize kSize{320, 160};
const char* const kKnownColours = R"(
@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  var points = array<vec2<f32>, 3>(vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0), vec2<f32>(-1.0, 1.0));
  return vec4<f32>(points[index], 0.0, 1.0);
}

@fragment
fn fs_main(@builtin(position) frag: vec4<f32>) -> @location(0) vec4<f32> {
  let x = u32(frag.x);
  let y = u32(frag.y);
  let area = min(x / 40u, 7u);
  if (y < 64u) {
    var saturated = array<vec3<f32>, 8>(
      vec3<f32>(1.0, 0.0, 0.0), vec3<f32>(0.0, 1.0, 0.0), vec3<f32>(0.0, 0.0, 1.0), vec3<f32>(0.0, 1.0, 1.0),
      vec3<f32>(1.0, 0.0, 1.0), vec3<f32>(1.0, 1.0, 0.0), vec3<f32>(1.0, 1.0, 1.0), vec3<f32>(0.0, 0.0, 0.0));
    return vec4<f32>(saturated[area], 1.0);
  }
  if (y < 112u) {
    var greys = array<f32, 8>(0.0, 0.01, 0.05, 0.1, 0.2, 0.4, 0.7, 1.0);
    return vec4<f32>(vec3<f32>(greys[area]), 1.0);
  }
  let t = (frag.x - 0.5) / 319.0;
  return vec4<f32>(t, 0.5 * t, 1.0 - t, 1.0);
})";

using Rgb = std::vector<std::uint8_t>; // width x height x 3

// Mean absolute difference per channel (R, G, B) of `decoded` against the R, G, B of `rgba`.
std::array<double, 3> mean_error(const std::vector<std::byte>& rgba, const Rgb& decoded) {
  std::array<double, 3> sum{};
  const std::size_t pixels = decoded.size() / 3;
  for (std::size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c)
      sum[c] += std::abs(static_cast<int>(rgba[i * 4 + c]) - static_cast<int>(decoded[i * 3 + c]));
  for (double& s : sum)
    s /= static_cast<double>(pixels);
  return sum;
}

// The first frame of `file` as 8-bit RGB, converted by ffmpeg with `filters` (none: as the
// file's colour tags say).
Rgb decode_first_frame(const std::filesystem::path& file, const std::vector<std::string>& filters = {}) {
  std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-i", file.string(), "-frames:v", "1"};
  args.insert(args.end(), filters.begin(), filters.end());
  args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  const auto decoded = test::run_child("ffmpeg", args);
  EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
  return Rgb(decoded.out.begin(), decoded.out.end());
}

std::string figures(const std::array<double, 3>& e) {
  std::ostringstream text;
  text.precision(2);
  text << std::fixed << "R " << e[0] << ", G " << e[1] << ", B " << e[2];
  return text.str();
}

class ColourFidelity : public ::testing::Test {
protected:
  void SetUp() override {
    auto opened = GpuContext::open_headless();
    ASSERT_TRUE(opened) << opened.error().to_string();
    gpu_.emplace(std::move(*opened));
    auto renderer = OffscreenRenderer::create(*gpu_, VisualShaders{kKnownColours, kKnownColours});
    ASSERT_TRUE(renderer) << renderer.error().to_string();
    renderer_.emplace(std::move(*renderer));
    renderer_->set_render_size(kSize);
  }

  CapturedFrame capture(FrameFormat format) {
    auto started = renderer_->render(pack_uniforms(kSize, Nanos(0), AudioFeatures{}, TripParams{}), 1, format);
    EXPECT_TRUE(started) << started.error().to_string();
    if (started && *started) return std::move(**started);
    auto frame = renderer_->wait_for_capture();
    EXPECT_TRUE(frame) << frame.error().to_string();
    return frame ? std::move(*frame) : CapturedFrame{};
  }

  test::TempDir dir_;
  std::optional<GpuContext> gpu_;
  std::optional<OffscreenRenderer> renderer_;
};

// Through the real recording path: the frame read back in the recording format, recorded by the
// Recorder with the software encoder and decoded honouring the file's tags. For comparison the
// line of before: the RGBA frame piped in and converted by ffmpeg (BT.601, untagged), played
// the way players show HD video, as BT.709.
TEST_F(ColourFidelity, RecordingKeepsTheRenderedColours) {
  const CapturedFrame rendered = capture(FrameFormat::Rgba8Srgb);
  ASSERT_EQ(rendered.pixels.size(), std::size_t{kSize.width} * kSize.height * 4);
  CapturedFrame frame = capture(kRecordingFormat);
  ASSERT_EQ(frame.format, kRecordingFormat);

  RecorderOptions options;
  options.encoder_path = "ffmpeg";
  options.recordings_dir = dir_.path();
  options.video_encoder = VideoEncoder::Software;
  options.timestamp = "2026-03-07_21-05-09";
  auto recorder = Recorder::start(options, kSize.width, kSize.height, 60, 48000, 2);
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  ASSERT_TRUE((*recorder)->push_frame(std::move(frame)));
  std::this_thread::sleep_for(100ms);
  testing::internal::CaptureStderr(); // the note that the recording has no sound
  auto recorded = (*recorder)->finish();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(recorded) << recorded.error().to_string();

  const auto tags = test::run_child("ffprobe", {"-v", "error", "-show_entries",
                                                "stream=pix_fmt,color_space,color_transfer,color_primaries,color_range",
                                                "-of", "compact=p=0", recorded->final_path.string()});
  EXPECT_EQ(tags.out, "pix_fmt=yuv420p|color_range=tv|color_space=bt709|color_transfer=bt709|color_primaries=bt709\n");
  const Rgb now = decode_first_frame(recorded->final_path);
  ASSERT_EQ(now.size(), std::size_t{kSize.width} * kSize.height * 3);
  const std::array<double, 3> now_error = mean_error(rendered.pixels, now);

  const auto raw = dir_.path() / "frame.rgba";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(rendered.pixels.data()),
             static_cast<std::streamsize>(rendered.pixels.size()));
  const auto before_file = dir_.path() / "before.mp4";
  const auto before = test::run_child(
      "ffmpeg",
      {"-hide_banner", "-loglevel", "error",      "-y",   "-f", "rawvideo",   "-pix_fmt", "rgba",
       "-s",           "320x160",   "-framerate", "60",   "-i", raw.string(), "-an",      "-c:v",
       "libx264",      "-preset",   "ultrafast",  "-crf", "16", "-pix_fmt",   "yuv420p",  before_file.string()});
  ASSERT_EQ(before.exit_code, 0) << before.err;
  const Rgb then = decode_first_frame(before_file, {"-vf", "scale=in_color_matrix=bt709:in_range=tv"});
  ASSERT_EQ(then.size(), now.size());
  const std::array<double, 3> then_error = mean_error(rendered.pixels, then);

  std::cout << "mean absolute error per channel, levels: GPU I420 tagged BT.709: " << figures(now_error)
            << "; RGBA converted by ffmpeg, played as BT.709: " << figures(then_error) << "\n";
  RecordProperty("error_gpu_i420", figures(now_error));
  RecordProperty("error_rgba_before", figures(then_error));
  for (int c = 0; c < 3; ++c) {
    EXPECT_LE(now_error[c], 2.0) << "channel " << c;
    EXPECT_LT(now_error[c], then_error[c]) << "channel " << c;
  }
}

} // namespace
} // namespace morvelle
