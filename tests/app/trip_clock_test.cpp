/*
 * Tests TripClock, which times a trip from a start instant and keeps a scene number, driven by
 * advance_trip calls that report whether audio is active. Before any activity the trip counts from
 * construction. Activity after more than 1.5 s of silence restarts the clock at that instant and
 * changes the scene, while the very first activity restarts it but keeps the seeded scene.
 * restart_trip always picks a different scene below kSceneCount, and seconds_f32 turns durations
 * into float seconds.
 */
#include <gtest/gtest.h>

#include "core/trip_clock.hpp"

namespace morvelle {
namespace {

using namespace std::chrono_literals;

const Instant t0 = Instant{} + 1000s;

TEST(TripClock, StartsAtStartUpWithTheSeededScene) {
  TripClock trip(t0, SceneSeed{0x2CEAEE21BF46BC00ULL, 0});
  EXPECT_FALSE(trip.trip_started());
  // Before any activity the trip counts from the construction instant: 2500 ms after t0 reads as
  // 2.5 s.
  EXPECT_FLOAT_EQ(trip.trip_time(t0 + 2500ms), 2.5f);
  EXPECT_EQ(trip.trip_scene(), 0U);
}

// Each row: the trip has (or has not) started, audio then goes quiet for `gap`, then is active.
TEST(TripClock, ActivityAfterSilence) {
  struct Row {
    const char* name;
    bool started_before;
    std::chrono::milliseconds gap;
    bool restarts;
    bool new_scene;
  };
  const Row rows[] = {
      {"first activity restarts at 0 keeping the scene", false, 60'000ms, true, false},
      {"first activity right away keeps the scene", false, 0ms, true, false},
      {"short pause continues", true, 1500ms, false, false},
      {"pause just over 1.5 s is a new song", true, 1501ms, true, true},
      {"long pause is a new song", true, 20'000ms, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TripClock trip(t0, SceneSeed{0x2CEAEE21BF46BC00ULL, 0});
    Instant now = t0;
    if (row.started_before) {
      // The first activity starts the trip, and 30 s more of activity gives the later pause an
      // established trip to interrupt.
      trip.advance_trip(now, true); // first activity
      now += 30s;
      trip.advance_trip(now, true);
    }
    const Instant trip_start = trip.trip_start();
    const std::uint32_t scene = trip.trip_scene();
    // Silent reports at the gap's start and middle record when the silence began; for the 1500 ms
    // row the pause lasts exactly 1.5 s and continues the trip, while 1501 ms starts a new song.
    trip.advance_trip(now, false);
    trip.advance_trip(now + row.gap / 2, false);
    now += row.gap;
    trip.advance_trip(now, true);

    EXPECT_TRUE(trip.trip_started());
    // Returning activity clears the recorded start of silence.
    EXPECT_FALSE(trip.silence_since().has_value());
    if (row.restarts) {
      EXPECT_EQ(trip.trip_start(), now);
      EXPECT_FLOAT_EQ(trip.trip_time(now), 0.0f);
    } else {
      EXPECT_EQ(trip.trip_start(), trip_start);
    }
    if (row.new_scene) {
      EXPECT_NE(trip.trip_scene(), scene);
    } else {
      EXPECT_EQ(trip.trip_scene(), scene);
    }
  }
}

TEST(TripClock, ActiveWithoutSilenceDoesNothing) {
  TripClock trip(t0, SceneSeed{0x2CEAEE21BF46BC00ULL, 0});
  trip.advance_trip(t0 + 1s, true);
  const Instant start = trip.trip_start();
  trip.advance_trip(t0 + 5s, true);
  EXPECT_EQ(trip.trip_start(), start);
}

TEST(TripClock, MenuRestartAlwaysChangesTheScene) {
  TripClock trip(t0, SceneSeed{0x2CEAEE21BF46BC00ULL, 0});
  // Fifty restarts at successive seconds show that the scene changes every time, not just once by
  // chance.
  for (int i = 0; i < 50; ++i) {
    const std::uint32_t before = trip.trip_scene();
    const Instant now = t0 + std::chrono::seconds(i);
    trip.restart_trip(now);
    EXPECT_NE(trip.trip_scene(), before);
    EXPECT_LT(trip.trip_scene(), kSceneCount);
    EXPECT_EQ(trip.trip_start(), now);
    EXPECT_TRUE(trip.trip_started());
    EXPECT_FALSE(trip.silence_since().has_value());
  }
}

TEST(TripTime, WholeSecondsPlusNanoseconds) {
  EXPECT_FLOAT_EQ(seconds_f32(std::chrono::nanoseconds(3'250'000'000)), 3.25f);
  // A negative duration clamps to zero seconds.
  EXPECT_FLOAT_EQ(seconds_f32(std::chrono::nanoseconds(-5)), 0.0f);
}

} // namespace
} // namespace morvelle
