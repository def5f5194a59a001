/*
 * Derives the scene generator's first state from the wall clock. read_wall_time splits the clock
 * into seconds and nanoseconds, and fold_seed packs those into 64 bits. seed_scene_generator then
 * steps that seed once and draws the first scene.
 */
#include "core/scene_generator.hpp"

#include <chrono>
#include <utility>

namespace morvelle {

namespace {

// The 128-bit value seconds x 1e9 + nanoseconds as its high and low 64 bits.
std::pair<std::uint64_t, std::uint64_t> nanos_128(const WallTime& t) {
  constexpr std::uint64_t kBillion = 1'000'000'000ULL;
  // Splitting the seconds into 32-bit halves keeps each product with a billion within 64 bits; a
  // wrap in either addition (the sum smaller than an addend) carries one into the high word.
  const std::uint64_t lo32 = t.seconds & 0xFFFFFFFFULL;
  const std::uint64_t hi32 = t.seconds >> 32;
  const std::uint64_t p_lo = lo32 * kBillion; // < 2^62
  const std::uint64_t p_hi = hi32 * kBillion; // < 2^62, weight 2^32
  std::uint64_t low = p_lo + (p_hi << 32);
  std::uint64_t high = (p_hi >> 32) + (low < p_lo ? 1 : 0);
  const std::uint64_t with_nanos = low + t.nanoseconds;
  high += with_nanos < low ? 1 : 0;
  return {high, with_nanos};
}

} // namespace

std::uint64_t fold_seed(std::optional<WallTime> now) {
  if (!now) return kClockFailureSeed;
  const auto [high, low] = nanos_128(*now);
  std::uint64_t seed = low ^ high;
  if (seed == 0) seed = kZeroSeedReplacement;
  return seed;
}

SceneSeed seed_scene_generator(std::optional<WallTime> now) {
  std::uint64_t seed = fold_seed(now);
  const std::uint64_t state = step_scene_state(seed);
  return {state, scene_of(state)};
}

std::optional<WallTime> read_wall_time() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  // A clock set before 1970 gives none, which fold_seed replaces with its fixed seed.
  if (since_epoch.count() < 0) return std::nullopt;
  const auto secs = duration_cast<seconds>(since_epoch);
  const auto nanos = duration_cast<nanoseconds>(since_epoch - secs);
  return WallTime{static_cast<std::uint64_t>(secs.count()), static_cast<std::uint32_t>(nanos.count())};
}

} // namespace morvelle
