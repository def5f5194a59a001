#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <string>

#include "support/child_run.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

const std::filesystem::path kTool = std::filesystem::path(MORVELLE_BINARY_DIR) / "morvelle-synctest";
constexpr double kFrameMs = 1000.0 / 60.0;
// Where a click lies in the sound file is known to within one capture buffer (about 10 ms): the
// tap places each buffer by when it arrived, and a click anywhere inside it arrives with its end.
// The bounds below allow that much either way.
constexpr double kCaptureBufferMs = 10.0;

// The median of one figure line of the tool's report, in milliseconds.
std::optional<double> median_of(const std::string& report, const std::string& figure) {
  std::smatch m;
  if (!std::regex_search(report, m, std::regex(figure + R"( +n=[1-9][0-9]* .*median=(-?[0-9.]+))")))
    return std::nullopt;
  return std::stod(m[1]);
}

// Ten seconds of the real recording path on the software GPU, with clicks played into a private
// sound server: the picture answers each click after the sound, and no later than the capture, the
// analysis and one frame can explain, each to within where a click can lie in the sound file.
TEST(SyncTool, PictureFollowsSoundWithinAFrameOfItsLatency) {
  test::PulseServer server;
  ASSERT_TRUE(server.ok()) << server.failure();
  test::TempDir dir;
  const auto run = test::run_child(
      kTool, {"--seconds", "10", "--keep", dir.path().string(), "--min-median-ms", "-1000", "--max-median-ms", "1000"},
      server.env(), std::chrono::seconds(180));
  // The tool's own bound is left wide: the one that matters depends on the latencies it measured.
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  const auto offset = median_of(run.out, "offset_ms");
  const auto capture = median_of(run.out, "capture_ms");
  const auto analysis = median_of(run.out, "analysis_ms");
  const auto file = median_of(run.out, "file_alignment_ms");
  ASSERT_TRUE(offset && capture && analysis && file) << run.out;
  EXPECT_GT(*offset, -kCaptureBufferMs) << run.out;
  EXPECT_LT(*offset, kFrameMs + *capture + *analysis + kCaptureBufferMs) << run.out;
  EXPECT_LE(std::abs(*file), kFrameMs + kCaptureBufferMs) << run.out;
  std::smatch clicks;
  ASSERT_TRUE(std::regex_search(run.out, clicks, std::regex(R"(clicks_in_file=([0-9]+) answered=([0-9]+))")));
  EXPECT_GE(std::stoi(clicks[1]), 10) << run.out; // a click every 0.81 s
  EXPECT_EQ(clicks[1], clicks[2]) << run.out;
  std::cout << run.out;
}

// Bad options end the tool with its usage status before anything runs.
TEST(SyncTool, RefusesBadOptions) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--seconds", "0"}, "ongeldige waarde voor --seconds"},
      {{"--size", "64x"}, "ongeldige waarde voor --size"},
      {{"--min-median-ms", "5", "--max-median-ms", "1"}, "--min-median-ms is groter"},
      {{"--frobnicate", "1"}, "onbekende optie"},
  };
  for (const auto& c : cases) {
    const auto run = test::run_child(kTool, c.args);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

} // namespace
} // namespace morvelle
