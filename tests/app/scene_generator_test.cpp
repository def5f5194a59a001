#include <gtest/gtest.h>

#include "core/scene_generator.hpp"
#include "core/trip_clock.hpp"

namespace morvelle {
namespace {

TEST(SceneSeed, ZeroFoldUsesTheReplacementSeed) {
  // 2^64 ns folds to 1 ^ 0... pick a time whose low and high 64 bits are equal instead: the
  // smallest is (2^64 + 1) ns, which needs seconds = 18446744073 and nanoseconds = 709551617.
  const WallTime t{18446744073ULL, 709551617U};
  EXPECT_EQ(fold_seed(t), kZeroSeedReplacement);
  const SceneSeed seed = seed_scene_generator(t);
  EXPECT_EQ(seed.rng_state, 0x9AFFB2731D6896B5ULL);
}

TEST(SceneSeed, ClockBefore1970UsesTheFailureSeed) {
  const SceneSeed seed = seed_scene_generator(std::nullopt);
  EXPECT_EQ(seed.rng_state, 0x2CEAEE21BF46BC00ULL);
  EXPECT_EQ(seed.trip_scene, 0U);
}

TEST(SceneSeed, FoldsHighAndLowHalvesOfTheNanosecondCount) {
  // 2026-12-13 fits in 64 bits: the fold is the count itself.
  const WallTime t{1'797'000'000ULL, 123'456'789U};
  EXPECT_EQ(fold_seed(t), 1'797'000'000ULL * 1'000'000'000ULL + 123'456'789ULL);
  // (2^64 + 5) ns: high half 1, low half 5.
  EXPECT_EQ(fold_seed(WallTime{18446744073ULL, 709551621U}), 5ULL ^ 1ULL);
}

TEST(NextScene, StepsFromTheClockFailureState) {
  TripClock trip(Instant{}, seed_scene_generator(std::nullopt));
  const struct {
    std::uint64_t state;
    std::uint32_t scene;
  } expected[] = {{0xAA80754D1A1A8D4FULL, 6}, {0xB3C4904A6D278932ULL, 5}, {0xBC69CF4276846D19ULL, 1}};
  for (const auto& step : expected) {
    trip.next_scene();
    EXPECT_EQ(trip.rng_state(), step.state);
    EXPECT_EQ(trip.trip_scene(), step.scene);
  }
}

TEST(NextScene, ADrawEqualToTheCurrentSceneMovesToTheNextOne) {
  // Find states whose next draw is 6 and 7, and start from that scene.
  for (const std::uint32_t current : {6U, 7U}) {
    std::uint64_t state = 1;
    while (scene_of(step_scene_state(state)) != current)
      ++state;
    TripClock trip(Instant{}, SceneSeed{state, current});
    trip.next_scene();
    EXPECT_EQ(trip.trip_scene(), (current + 1) % kSceneCount);
  }
}

} // namespace
} // namespace morvelle
