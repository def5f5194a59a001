/*
 * Tests the latch that gathers GPU errors and device loss. One test provokes a real validation
 * error on a headless device from a second thread. The others feed the latch directly and check
 * how multi-line GPU text is folded into one line. take() hands over and clears the error count
 * and the first message, while the loss and errors_seen() stay.
 */
#include <gtest/gtest.h>

#include <thread>

#include "renderer/gpu_context.hpp"
#include "renderer/gpu_objects.hpp"

namespace morvelle {
namespace {

// A texture one texel wider than the device allows is a real validation error of the GPU
// interface. The device reports it from whichever thread made the call; the latch keeps it until
// it is taken, once.
TEST(GpuErrorLatch, KeepsARealValidationErrorFromAnyThreadUntilTaken) {
  auto gpu = GpuContext::open_headless();
  ASSERT_TRUE(gpu) << gpu.error().to_string();
  EXPECT_EQ(gpu->faults().take().errors, 0u) << "a fresh device has reported nothing";

  // The limit is read from this device, so the texture is one texel past whatever the adapter in
  // use allows.
  WGPULimits limits = WGPU_LIMITS_INIT;
  ASSERT_EQ(wgpuDeviceGetLimits(gpu->device(), &limits), WGPUStatus_Success);
  const std::uint32_t too_wide = limits.maxTextureDimension2D + 1;
  // The bad call runs on another thread and is joined before take(), so the report must reach the
  // latch whichever thread made it. The texture itself is discarded because only the error
  // matters.
  std::thread other([&] {
    (void)create_texture_2d(gpu->device(), "Morvelle Too Wide", {too_wide, 1}, WGPUTextureFormat_RGBA8Unorm,
                            WGPUTextureUsage_CopySrc);
  });
  other.join();

  const GpuFaults faults = gpu->faults().take();
  EXPECT_GE(faults.errors, 1u) << "the texture, and its view of an invalid texture";
  EXPECT_EQ(gpu->faults().errors_seen(), faults.errors);
  // The message must name the offending width as its decimal text.
  EXPECT_NE(faults.first_error.find(std::to_string(too_wide)), std::string::npos) << faults.first_error;
  EXPECT_EQ(faults.first_error.find('\n'), std::string::npos) << "one line for the console and the window";
  EXPECT_FALSE(faults.lost);
  EXPECT_FALSE(gpu->faults().lost());

  const GpuFaults again = gpu->faults().take();
  EXPECT_EQ(again.errors, 0u);
  EXPECT_EQ(again.first_error, "");
  EXPECT_EQ(gpu->faults().errors_seen(), faults.errors) << "taking forgets nothing the renderer counts on";
}

// Every error is counted, but only the first one's text is kept. The first loss also wins over
// later ones and survives repeated takes.
TEST(GpuErrorLatch, LossIsKeptAfterEveryTakeAndTheFirstErrorWins) {
  GpuErrorLatch latch;
  latch.record_error("Validation Error\n\nCaused by:\n  first\n");
  latch.record_error("second");
  latch.record_loss("Device lost\n  driver reset\n");
  latch.record_loss("later loss");
  const GpuFaults faults = latch.take();
  EXPECT_EQ(faults.errors, 2u);
  // Blank lines and the "Caused by:" line drop out, and the indented lines are joined with ": ".
  EXPECT_EQ(faults.first_error, "Validation Error: first");
  EXPECT_EQ(faults.lost, "Device lost: driver reset");
  EXPECT_EQ(latch.take().lost, "Device lost: driver reset");
  EXPECT_TRUE(latch.lost());
}

TEST(GpuErrorLatch, GpuTextBecomesOneLine) {
  const struct {
    const char* text;
    const char* line;
  } rows[] = {
      {"Validation Error\n\nCaused by:\n  In wgpuDeviceCreateTexture, label = 'X'\n    Dimension X value 9000 exceeds "
       "the limit of 8192\n",
       "Validation Error: In wgpuDeviceCreateTexture, label = 'X': Dimension X value 9000 exceeds the limit of 8192"},
      {"Out of memory", "Out of memory"},
      {"  padded \r\n", "padded"},
      {"", "onbekende GPU-fout"},
      {"\n \n", "onbekende GPU-fout"},
  };
  // Empty or whitespace-only text gets a fixed fallback message instead of an empty line.
  for (const auto& row : rows)
    EXPECT_EQ(one_line_gpu_text(row.text), row.line) << row.text;
}

} // namespace
} // namespace morvelle
