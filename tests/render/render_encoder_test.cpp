#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "recorder/encoder_discovery.hpp"
#include "render/render_plan.hpp"
#include "support/child_run.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

constexpr PixelSize kFullHd{1920, 1080};
// Two keyframe intervals: enough for the rate control's buffer to fill and steer.
constexpr int kFrames = 240;

// Noise a fast encoder cannot squeeze below its rate cap, the same for every run.
std::vector<std::byte> noisy_frame(int number) {
  std::vector<std::byte> frame(frame_bytes(FrameFormat::I420, kFullHd));
  std::uint32_t state = 0x9E3779B9u ^ static_cast<std::uint32_t>(number);
  for (auto& b : frame) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::byte>(state >> 24);
  }
  return frame;
}

// Encodes the noise with the render's encoder command into `video`.
void encode(const std::filesystem::path& ffmpeg, const std::filesystem::path& video) {
  platform::SpawnOptions options;
  options.stdin_pipe = true;
  auto spawned = platform::spawn(ffmpeg, render_encoder_arguments(kFullHd, video, VideoEncoder::Software), options);
  ASSERT_TRUE(spawned) << spawned.error().to_string();
  ASSERT_TRUE(spawned->stdin_pipe);
  for (int n = 0; n < kFrames; ++n) {
    const auto frame = noisy_frame(n);
    ASSERT_TRUE(spawned->stdin_pipe->write_all(frame));
  }
  spawned->stdin_pipe->close();
  auto status = spawned->process.wait();
  ASSERT_TRUE(status && status->success());
}

// The same frames give the same video however the machine schedules the encoder: two encodes side
// by side on a processor that a third thread keeps busy at random.
TEST(RenderEncoder, SameFramesGiveTheSameVideoUnderLoad) {
  auto ffmpeg = find_encoder();
  ASSERT_TRUE(ffmpeg);
  test::TempDir dir;
  std::atomic<bool> done{false};
  std::thread rival([&done] {
    std::uint32_t state = 12345;
    volatile std::uint64_t sink = 0;
    while (!done.load()) {
      state = state * 1664525u + 1013904223u;
      for (std::uint32_t i = (state >> 8) % 3'000'000; i > 0; --i)
        sink = sink + i;
      std::this_thread::sleep_for(std::chrono::microseconds((state >> 4) % 2000));
    }
  });
  std::thread first([&] { encode(*ffmpeg, dir / "first.mp4"); });
  encode(*ffmpeg, dir / "second.mp4");
  first.join();
  done.store(true);
  rival.join();
  const auto frame_hashes = [&](const char* name) {
    const auto run =
        test::run_child(*ffmpeg, {"-nostdin", "-v", "error", "-i", (dir / name).string(), "-f", "framemd5", "-"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  };
  EXPECT_EQ(frame_hashes("first.mp4"), frame_hashes("second.mp4"));
}

} // namespace
} // namespace morvelle
