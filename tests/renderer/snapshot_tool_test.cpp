/*
 * Runs the morvelle-snapshot tool as a child process and checks the PNG and exit status it leaves.
 * The first test draws the same values in-process through OffscreenRenderer and demands pixels
 * equal byte for byte to the tool's picture. The others check the default size, that bad options
 * print usage, fail and write nothing, and that a GPU validation error is reported with no
 * picture. Each test works in its own temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "renderer/gpu_context.hpp"
#include "renderer/logo_texture.hpp"
#include "renderer/offscreen_renderer.hpp"
#include "support/child_run.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

// MORVELLE_BINARY_DIR comes from the build, so the tool must be built before these tests run.
const std::filesystem::path kTool = std::filesystem::path(MORVELLE_BINARY_DIR) / "morvelle-snapshot";

// Yields nullopt when the file's bytes do not decode as an image, so a missing or corrupt PNG
// fails the caller's ASSERT_TRUE.
std::optional<RgbaImage> load_png(const std::filesystem::path& path) {
  const std::string bytes = test::read_file(path);
  auto image = decode_rgba(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  if (!image) return std::nullopt;
  return std::move(*image);
}

// The tool's picture is exactly what the program's offscreen renderer draws for the same values.
TEST(SnapshotTool, WritesTheProgramsFrameAsPngOfTheRequestedSize) {
  test::TempDir dir;
  const auto out = dir / "frame.png";
  // These options must match the in-process values below: --time 2.5 becomes Nanos(2'500'000'000),
  // --scene and --trip-time fill TripParams, and --visual 2 is passed to render.
  const auto run = test::run_child(kTool, {"--out", out.string(), "--size", "40x30", "--visual", "2", "--time", "2.5",
                                           "--trip-time", "4", "--scene", "3", "--beat", "1.7", "--pulse", "0.5"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto image = load_png(out);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 40u);
  EXPECT_EQ(image->height, 30u);

  auto gpu = GpuContext::open_headless();
  ASSERT_TRUE(gpu) << gpu.error().to_string();
  auto renderer = OffscreenRenderer::create(*gpu);
  ASSERT_TRUE(renderer) << renderer.error().to_string();
  renderer->set_render_size({40, 30});
  TripParams trip;
  trip.trip_time = 4.0f;
  trip.trip_scene = 3.0f;
  trip.visual = 2;
  // The fields run pulse, beat, activity, so this is pulse 0.5 and beat 1.7; pack_uniforms caps
  // beat at 1.
  const AudioFeatures audio{0.5f, 1.7f, 0.0f};
  // Rgba8Srgb yields RGBA bytes in the same layout as the decoded PNG, so they compare directly.
  ASSERT_TRUE(renderer->render(pack_uniforms({40, 30}, Nanos(2'500'000'000), audio, trip), 2, FrameFormat::Rgba8Srgb));
  auto frame = renderer->wait_for_capture();
  ASSERT_TRUE(frame) << frame.error().to_string();
  // The sizes must match first, because the three-iterator std::equal reads as many frame bytes as
  // the image holds.
  ASSERT_EQ(frame->pixels.size(), image->pixels.size());
  EXPECT_TRUE(std::equal(image->pixels.begin(), image->pixels.end(), frame->pixels.begin(),
                         [](unsigned char a, std::byte b) { return a == static_cast<unsigned char>(b); }));
}

TEST(SnapshotTool, DefaultsNeedOnlyTheOutputFile) {
  test::TempDir dir;
  const auto out = dir / "default.png";
  const auto run = test::run_child(kTool, {"--out", out.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto image = load_png(out);
  ASSERT_TRUE(image);
  // Without --size the tool draws at 1920x1080.
  EXPECT_EQ(image->width, 1920u);
  EXPECT_EQ(image->height, 1080u);
}

TEST(SnapshotTool, BadOptionsGiveUsageAndFailure) {
  test::TempDir dir;
  const std::string out = (dir / "x.png").string();
  // The cases cover no arguments at all, a missing --out, a size with no height or with a zero or
  // too large side, a negative visual, a non-numeric pulse, an option without a value and an
  // unknown option.
  const std::vector<std::vector<std::string>> cases{
      {},
      {"--size", "64x36"},
      {"--out", out, "--size", "64"},
      {"--out", out, "--size", "0x36"},
      {"--out", out, "--size", "70000x10"},
      {"--out", out, "--visual", "-1"},
      {"--out", out, "--pulse", "loud"},
      {"--out", out, "--beat"},
      {"--out", out, "--colour", "red"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args)
      joined += a + " ";
    SCOPED_TRACE(joined);
    const auto run = test::run_child(kTool, args);
    EXPECT_NE(run.exit_code, 0);
    // Every refusal must print the usage line.
    EXPECT_NE(run.err.find("gebruik: morvelle-snapshot"), std::string::npos) << run.err;
    // All cases share one output path, so checking after each case proves that none of them
    // created it.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// A size the device cannot draw (wider than any GPU's largest texture) is a GPU validation error: the tool says so and
// fails, and writes no picture (before, it wrote a black one and reported success).
TEST(SnapshotTool, AGpuErrorFailsWithItsMessageAndWritesNoPicture) {
  test::TempDir dir;
  const auto out = dir / "too-wide.png";
  // 65536x10 passes option parsing, since no usage is printed, but is wider than the device can
  // draw.
  const auto run = test::run_child(kTool, {"--out", out.string(), "--size", "65536x10", "--visual", "4"});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find("GPU-fout tijdens het tekenen, " + out.string() + " niet geschreven: "), std::string::npos)
      << run.err;
  // The GPU's own message must reach stderr, so it has to name the offending width.
  EXPECT_NE(run.err.find("65536"), std::string::npos) << "the GPU's own reason: " << run.err;
  EXPECT_EQ(run.err.find("gebruik:"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(out));
  // Nothing goes to stdout on failure.
  EXPECT_EQ(run.out, "");
}

} // namespace
} // namespace morvelle
