/*
 * Checks that the embedded logo decodes to packed, fully opaque RGBA, and that bad bytes fail with
 * a message.
 */
#include <gtest/gtest.h>

#include <array>

#include "renderer/logo_texture.hpp"

namespace morvelle {

namespace embedded {
// This is an extern declaration: the bytes come from another translation unit.
extern const std::span<const unsigned char> kLogoPng;
}

namespace {

TEST(LogoDecode, EmbeddedRgbLogoBecomesOpaqueRgba) {
  auto logo = decode_rgba(embedded::kLogoPng);
  ASSERT_TRUE(logo) << logo.error().to_string();
  EXPECT_GT(logo->width, 0u);
  EXPECT_GT(logo->height, 0u);
  ASSERT_EQ(logo->pixels.size(), std::size_t{logo->width} * logo->height * 4);
  // Starting at 3 and stepping by 4 visits each alpha byte.
  for (std::size_t i = 3; i < logo->pixels.size(); i += 4)
    ASSERT_EQ(logo->pixels[i], 255) << "pixel " << i / 4;
}

TEST(LogoDecode, UndecodableBytesGiveTheDecodersReason) {
  // These eight bytes lack a PNG signature, so decoding must fail with a non-empty message.
  const std::array<unsigned char, 8> garbage{'n', 'o', 't', ' ', 'a', 'p', 'n', 'g'};
  auto image = decode_rgba(garbage);
  ASSERT_FALSE(image);
  EXPECT_FALSE(image.error().message().empty());
}

} // namespace
} // namespace morvelle
