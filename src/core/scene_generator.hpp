#pragma once

#include <cstdint>
#include <optional>

namespace morvelle {

inline constexpr std::uint64_t kSceneMultiplier = 6364136223846793005ULL;
inline constexpr std::uint64_t kSceneIncrement = 1442695040888963407ULL;
inline constexpr std::uint64_t kZeroSeedReplacement = 0xDEADBEEFCAFEBABEULL;
inline constexpr std::uint64_t kClockFailureSeed = 0x9E3779B97F4A7C15ULL;
inline constexpr std::uint32_t kSceneCount = 8;

// Wall-clock time since 1970-01-01 UTC; none when the clock lies before it.
struct WallTime {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// Folds the nanosecond count (in 128 bits) into a 64-bit seed, with the replacements for a clock
// before 1970 and for a fold of zero.
std::uint64_t fold_seed(std::optional<WallTime> now);

// One generator step.
inline constexpr std::uint64_t step_scene_state(std::uint64_t state) {
  return state * kSceneMultiplier + kSceneIncrement;
}

inline constexpr std::uint32_t scene_of(std::uint64_t state) {
  return static_cast<std::uint32_t>((state >> 33) % kSceneCount);
}

// The seeded generator state and the first scene it gives.
struct SceneSeed {
  std::uint64_t rng_state = 0;
  std::uint32_t trip_scene = 0;
};
SceneSeed seed_scene_generator(std::optional<WallTime> now);

// The wall clock as WallTime, or none before 1970.
std::optional<WallTime> read_wall_time();

} // namespace morvelle
