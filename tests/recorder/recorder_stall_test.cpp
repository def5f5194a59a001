#include <gtest/gtest.h>

#include <unistd.h>

#include "recorder_fixture.hpp"

namespace morvelle::test {
namespace {

// Resident memory of this process in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(RecorderTest, StalledEncoderKeepsAtMostTwoFramesQueued) {
  constexpr std::uint32_t kWidth = 3840, kHeight = 2160;
  const std::size_t kFrameBytes = frame_bytes(kRecordingFormat, {kWidth, kHeight});
  constexpr int kPushes = 200; // 2.5 GB if every frame were kept
  auto recorder = start_with(test_program("fake_encoder_stalls"), kWidth, kHeight);
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  Recorder& rec = **recorder;

  // The first frame is taken by the writer, which then hangs in its write to the encoder.
  ASSERT_TRUE(rec.push_frame(grey_frame(kWidth, kHeight, 1, real_now())));
  const std::size_t baseline = resident_bytes();
  std::size_t most_queued = 0;
  for (int i = 0; i < kPushes; ++i) {
    auto pushed = rec.push_frame(grey_frame(kWidth, kHeight, static_cast<std::uint8_t>(i), real_now()));
    ASSERT_TRUE(pushed) << "push " << i << ": " << pushed.error().to_string();
    most_queued = std::max(most_queued, rec.queued_frames());
  }
  EXPECT_LE(most_queued, kFrameQueueCapacity);
#if !defined(__SANITIZE_ADDRESS__)
  // Queued frames, the one being written and allocator slack; far from the pushed total. (Under
  // AddressSanitizer freed frames stay resident in its quarantine, so there this says nothing.)
  EXPECT_LT(resident_bytes(), baseline + 8 * kFrameBytes);
#endif

  // Let the encoder go (it ends without reading): the blocked write fails and finishing proceeds.
  write_bytes(rec.video_path().string() + ".release", 0);
  testing::internal::CaptureStderr();
  auto finished = rec.finish();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Video writer-fout: kan frame niet naar FFmpeg schrijven"), std::string::npos) << err;
  EXPECT_FALSE(finished);
}

} // namespace
} // namespace morvelle::test
