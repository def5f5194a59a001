/*
 * Tests how raw samples become f32 values, which sample formats are accepted and what they are
 * called, and how wave-header fields map to a SampleFormat. Each test walks a table of cases under
 * SCOPED_TRACE, so a failure names the input that caused it.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "audio/sample_format.hpp"
#include "audio/wave_format.hpp"

namespace morvelle {
namespace {

TEST(SampleConversion, I16DividesBy32767WithoutClamping) {
  const struct {
    std::int16_t in;
    float out;
  } cases[] = {{32767, 1.0f}, {-32768, -1.0000305f}, {0, 0.0f}, {16384, 0.50001526f}, {-1, -3.0518509e-05f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_FLOAT_EQ(sample_to_f32(c.in), c.out);
  }
  EXPECT_LT(sample_to_f32(std::int16_t{-32768}), -1.0f);
}

// 32768 is subtracted and the result divided by 32768: 49152 gives 16384/32768 = 0.5 and 65535
// gives 0.99996948. Results are compared exactly with EXPECT_EQ.
TEST(SampleConversion, U16IsCentredOn32768) {
  const struct {
    std::uint16_t in;
    float out;
  } cases[] = {{32768, 0.0f}, {0, -1.0f}, {65535, 0.99996948f}, {49152, 0.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sample_to_f32(c.in), c.out);
  }
}

// Values outside [-1, 1], such as 3.0, are also left unchanged.
TEST(SampleConversion, F32PassesThrough) {
  for (const float x : {0.0f, -1.5f, 0.25f, 3.0f})
    EXPECT_EQ(sample_to_f32(x), x);
}

// The table covers all ten formats and also checks each display name.
TEST(SampleFormat, OnlyI16U16F32AreAccepted) {
  const struct {
    SampleFormat format;
    const char* name;
    bool accepted;
  } cases[] = {
      {SampleFormat::I8, "I8", false},   {SampleFormat::I16, "I16", true},  {SampleFormat::I32, "I32", false},
      {SampleFormat::I64, "I64", false}, {SampleFormat::U8, "U8", false},   {SampleFormat::U16, "U16", true},
      {SampleFormat::U32, "U32", false}, {SampleFormat::U64, "U64", false}, {SampleFormat::F32, "F32", true},
      {SampleFormat::F64, "F64", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sample_format_name(c.format), c.name);
    EXPECT_EQ(is_accepted_format(c.format), c.accepted);
  }
}

// 8-bit PCM maps to unsigned U8 and 24-bit PCM to nothing. An extensible tag needs a PCM or
// IEEE-float sub-format.
TEST(WaveFormat, MixFormatsMapToSampleTypes) {
  using Sub = WaveFormatFields::SubFormat;
  const struct {
    WaveFormatFields wave;
    std::optional<SampleFormat> expected;
  } cases[] = {
      {{kWaveFormatIeeeFloat, 32, Sub::None}, SampleFormat::F32},
      {{kWaveFormatIeeeFloat, 64, Sub::None}, SampleFormat::F64},
      {{kWaveFormatPcm, 16, Sub::None}, SampleFormat::I16},
      {{kWaveFormatPcm, 8, Sub::None}, SampleFormat::U8},
      {{kWaveFormatPcm, 32, Sub::None}, SampleFormat::I32},
      {{kWaveFormatPcm, 24, Sub::None}, std::nullopt},
      {{kWaveFormatExtensible, 32, Sub::IeeeFloat}, SampleFormat::F32},
      {{kWaveFormatExtensible, 16, Sub::Pcm}, SampleFormat::I16},
      // 24 valid bits in a 32-bit container are read as 32-bit integers.
      {{kWaveFormatExtensible, 32, Sub::Pcm}, SampleFormat::I32},
      {{kWaveFormatExtensible, 64, Sub::Pcm}, SampleFormat::I64},
      {{kWaveFormatExtensible, 32, Sub::Other}, std::nullopt},
      {{kWaveFormatExtensible, 16, Sub::None}, std::nullopt},
      {{0x0055, 16, Sub::None}, std::nullopt}, // compressed
  };
  for (const auto& c : cases) {
    // The trace shows the case as tag/bits.
    SCOPED_TRACE(testing::Message() << c.wave.format_tag << "/" << c.wave.bits_per_sample);
    EXPECT_EQ(sample_format_of(c.wave), c.expected);
  }
}

} // namespace
} // namespace morvelle
