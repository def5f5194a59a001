/*
 * Checks how pack_uniforms and initial_uniforms fill the Uniforms block the shaders read. The
 * tests cover byte offsets in block order, clamping of audio and trip values, conversion of whole
 * numbers, sizes and nanoseconds to floats, and the starting values.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "renderer/uniforms.hpp"

namespace morvelle {
namespace {

// Reads the float at a byte offset with memcpy, so the test checks the layout the GPU sees rather
// than member names.
float field_at(const Uniforms& u, std::size_t offset) {
  float value = 0.0f;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(&u) + offset, sizeof value);
  return value;
}

TEST(Uniforms, PackedBlockByOffset) {
  TripParams trip;
  trip.trip_time = 12.5f;
  trip.trip_scene = 3.0f;
  trip.style = 2;
  trip.visual = 4;
  trip.mx_speed = 0.5f;
  trip.mx_glow = 1.5f;
  trip.mx_intensity = 2.5f;
  const AudioFeatures audio{0.75f, 0.25f, 1.0f};
  // The block is 16 floats. AudioFeatures{0.75, 0.25, 1.0} puts pulse 0.75 at offset 12, activity
  // 1.0 at 16 and beat 0.25 at 20, so the block's order differs from the struct's. Style 2 and
  // visual 4 land at 32 and 36 as 2.0 and 4.0, and the three pads at 52 to 60 stay 0.
  const Uniforms u = pack_uniforms({3840, 2160}, Nanos(2'500'000'000), audio, trip);

  const struct {
    std::size_t offset;
    float value;
  } expected[] = {{0, 3840.0f}, {4, 2160.0f}, {8, 2.5f},  {12, 0.75f}, {16, 1.0f}, {20, 0.25f},
                  {24, 12.5f},  {28, 3.0f},   {32, 2.0f}, {36, 4.0f},  {40, 0.5f}, {44, 1.5f},
                  {48, 2.5f},   {52, 0.0f},   {56, 0.0f}, {60, 0.0f}};
  for (const auto& e : expected)
    EXPECT_EQ(field_at(u, e.offset), e.value) << "offset " << e.offset;
}

TEST(Uniforms, ClampsAudioAndTripValues) {
  const struct {
    const char* name;
    AudioFeatures audio;
    float trip_time;
    // Pulse and trip time are only floored at 0, while beat and activity are clamped to 0..1; for
    // example, beat 1.7 becomes 1 and activity 3 becomes 1.
    float pulse, audio_active, beat, want_trip_time;
  } cases[] = {
      {"negative pulse and trip time", {-0.3f, 0.5f, 1.0f}, -4.0f, 0.0f, 1.0f, 0.5f, 0.0f},
      {"beat above one", {0.0f, 1.7f, 0.0f}, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f},
      {"negative activity", {0.0f, 0.0f, -0.2f}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {"negative beat, activity above one", {0.0f, -1.0f, 3.0f}, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
      {"pulse is not capped", {12.5f, 0.0f, 0.0f}, 0.0f, 12.5f, 0.0f, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TripParams trip;
    trip.trip_time = c.trip_time;
    const Uniforms u = pack_uniforms({1920, 1080}, Nanos(0), c.audio, trip);
    EXPECT_EQ(u.pulse, c.pulse);
    EXPECT_EQ(u.audio_active, c.audio_active);
    EXPECT_EQ(u.beat, c.beat);
    EXPECT_EQ(u.trip_time, c.want_trip_time);
  }
}

TEST(Uniforms, WholeNumbersZeroSizesAndTime) {
  TripParams trip;
  trip.style = 7;
  trip.visual = 0;
  // Each zero side becomes 1. In float, 1.0f + 1.0f / 1e9f rounds to 1.0f, so the time check
  // covers the whole second, not the extra nanosecond.
  const Uniforms u = pack_uniforms({0, 0}, Nanos(1'000'000'001), AudioFeatures{}, trip);
  EXPECT_EQ(u.style, 7.0f);
  EXPECT_EQ(u.fractal_num, 0.0f);
  EXPECT_EQ(u.resolution_x, 1.0f);
  EXPECT_EQ(u.resolution_y, 1.0f);
  EXPECT_EQ(u.time, 1.0f + 1.0f / 1e9f);
}

TEST(Uniforms, InitialBlock) {
  const Uniforms u = initial_uniforms();
  EXPECT_EQ(u.resolution_x, 1920.0f);
  EXPECT_EQ(u.resolution_y, 1080.0f);
  // Offsets 8 through 36 hold time through fractal_num, and all of them start at 0.
  for (std::size_t offset = 8; offset <= 36; offset += 4)
    EXPECT_EQ(field_at(u, offset), 0.0f) << offset;
  EXPECT_EQ(u.mx_speed, 1.0f);
  EXPECT_EQ(u.mx_glow, 1.0f);
  EXPECT_EQ(u.mx_intensity, 1.0f);
  EXPECT_EQ(u.pad0 + u.pad1 + u.pad2, 0.0f);
}

} // namespace
} // namespace morvelle
