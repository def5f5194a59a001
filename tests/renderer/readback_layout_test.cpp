/*
 * Checks the pure functions behind frame readback and surface setup, each with a table of cases
 * whose failing row prints its input. row_pitch and unpad_rows turn a GPU copy with padded rows
 * into tightly packed RGBA pixels. acquire_action maps each surface texture status to what the
 * frame loop does. choose_surface picks a format and a present mode from the lists the driver
 * reports.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "renderer/frame_readback.hpp"
#include "renderer/surface_acquire.hpp"
#include "renderer/surface_choice.hpp"

namespace morvelle {
namespace {

// The unpadded pitch is width * 4 bytes, and the padded pitch rounds it up to a multiple of 256
// that is never below 256. For example, 1080 * 4 = 4320 rounds to 17 * 256 = 4352, 65 * 4 = 260
// rounds to 512, and a width of 0 still gets 256.
TEST(ReadbackLayout, RowPitchIsPaddedToTheCopyAlignment) {
  const struct {
    std::uint32_t width, unpadded, padded;
  } cases[] = {{1080, 4320, 4352}, {1920, 7680, 7680}, {3840, 15360, 15360}, {1, 4, 256}, {0, 4, 256}, {65, 260, 512}};
  for (const auto& c : cases) {
    const RowPitch pitch = row_pitch(c.width);
    EXPECT_EQ(pitch.unpadded, c.unpadded) << c.width;
    EXPECT_EQ(pitch.padded, c.padded) << c.width;
  }
}

// Each padded row is marked with its index; the padding holds a different marker that must vanish.
TEST(ReadbackLayout, UnpaddingKeepsRowsInOrderAndDropsThePadding) {
  // 63 * 4 = 252 needs 4 bytes of padding, 64 * 4 = 256 needs none, and 1080 needs 32, so both the
  // padded and the exact case are covered.
  for (const std::uint32_t width : {1u, 63u, 64u, 1080u}) {
    const std::uint32_t height = 3;
    const RowPitch pitch = row_pitch(width);
    // 0xEE differs from every row marker 0..2, so any padding byte copied into the result fails
    // the check.
    std::vector<std::byte> mapped(std::size_t{pitch.padded} * height, std::byte{0xEE});
    for (std::uint32_t row = 0; row < height; ++row)
      std::fill_n(mapped.begin() + std::size_t{row} * pitch.padded, pitch.unpadded, std::byte(row));
    const auto pixels = unpad_rows(mapped, pitch, height);
    ASSERT_EQ(pixels.size(), std::size_t{width} * height * 4) << width;
    // Byte i of the packed output belongs to row i / unpadded, so a dropped, doubled or reordered
    // row shows up here.
    for (std::size_t i = 0; i < pixels.size(); ++i)
      ASSERT_EQ(pixels[i], std::byte(i / pitch.unpadded)) << "width " << width << " byte " << i;
  }
}

// Both success statuses render, a timeout only skips, an outdated or lost surface is reconfigured
// and skipped, and an error or an unknown value such as 0x7777 fails.
TEST(SurfaceAcquire, PolicyForEachOutcome) {
  const struct {
    int status;
    AcquireAction action;
  } cases[] = {
      {WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal, AcquireAction::Render},
      {WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal, AcquireAction::Render},
      {WGPUSurfaceGetCurrentTextureStatus_Timeout, AcquireAction::Skip},
      {WGPUSurfaceGetCurrentTextureStatus_Outdated, AcquireAction::ReconfigureAndSkip},
      {WGPUSurfaceGetCurrentTextureStatus_Lost, AcquireAction::ReconfigureAndSkip},
      {WGPUSurfaceGetCurrentTextureStatus_Error, AcquireAction::Fail},
      {0x7777, AcquireAction::Fail},
  };
  for (const auto& c : cases)
    EXPECT_EQ(acquire_action(static_cast<WGPUSurfaceGetCurrentTextureStatus>(c.status)), c.action) << c.status;
}

// Fifo whatever the driver lists first (Mesa's Vulkan lists Immediate first, Direct3D 12 Mailbox).
TEST(SurfaceChoice, FifoPresentationWithThePreferredFormat) {
  using Modes = std::vector<WGPUPresentMode>;
  // Fifo is third in this list, so a choice that took the first listed mode would fail.
  const Modes mesa{WGPUPresentMode_Immediate, WGPUPresentMode_Mailbox, WGPUPresentMode_Fifo,
                   WGPUPresentMode_FifoRelaxed};
  // Fifo is always picked when it is listed; the Mailbox-only row shows that without Fifo the
  // first listed mode is taken.
  const struct {
    Modes modes;
    WGPUPresentMode chosen;
  } cases[] = {
      {mesa, WGPUPresentMode_Fifo},
      {{WGPUPresentMode_Mailbox, WGPUPresentMode_Fifo}, WGPUPresentMode_Fifo},
      {{WGPUPresentMode_Fifo}, WGPUPresentMode_Fifo},
      {{WGPUPresentMode_FifoRelaxed, WGPUPresentMode_Fifo}, WGPUPresentMode_Fifo},
      {{WGPUPresentMode_Mailbox}, WGPUPresentMode_Mailbox}, // not a conforming list: its first
  };
  // The sRGB format is listed first, yet every case expects the plain unorm one.
  const std::vector<WGPUTextureFormat> formats{WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_BGRA8Unorm};
  for (const auto& c : cases) {
    const auto choice = choose_surface(formats, c.modes);
    ASSERT_TRUE(choice) << c.modes.size();
    EXPECT_EQ(choice->present_mode, c.chosen) << c.modes.front();
    EXPECT_EQ(choice->format, WGPUTextureFormat_BGRA8Unorm);
  }
  // An empty format list or an empty mode list yields no choice at all.
  EXPECT_FALSE(choose_surface({}, mesa));
  EXPECT_FALSE(choose_surface(formats, {}));
}

// The same 8-bit format that stores values as they are, whichever kind the driver lists first.
TEST(SurfaceChoice, PrefersAnEightBitFormatThatStoresValuesAsTheyAre) {
  using Formats = std::vector<WGPUTextureFormat>;
  // An 8-bit unorm format wins over its sRGB twin in either order and over float or 10-bit
  // formats. Without one, the 8-bit sRGB format beats RGBA16Float, and a lone RGB10A2Unorm is
  // taken as it is.
  const struct {
    Formats listed;
    WGPUTextureFormat chosen;
  } cases[] = {
      {{WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_BGRA8Unorm}, WGPUTextureFormat_BGRA8Unorm}, // Mesa
      {{WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_BGRA8UnormSrgb}, WGPUTextureFormat_BGRA8Unorm},
      {{WGPUTextureFormat_RGBA16Float, WGPUTextureFormat_RGB10A2Unorm, WGPUTextureFormat_RGBA8UnormSrgb,
        WGPUTextureFormat_RGBA8Unorm},
       WGPUTextureFormat_RGBA8Unorm},
      {{WGPUTextureFormat_RGBA16Float, WGPUTextureFormat_BGRA8UnormSrgb}, WGPUTextureFormat_BGRA8UnormSrgb},
      {{WGPUTextureFormat_RGB10A2Unorm}, WGPUTextureFormat_RGB10A2Unorm},
  };
  // The mode list is fixed to Fifo so only the format choice varies.
  const std::vector<WGPUPresentMode> fifo{WGPUPresentMode_Fifo};
  for (const auto& c : cases) {
    const auto choice = choose_surface(c.listed, fifo);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->format, c.chosen) << c.listed.front();
  }
}

} // namespace
} // namespace morvelle
