#include "recorder/finish_deadlines.hpp"

#include <algorithm>

#include "recorder/encoder_command.hpp"

namespace morvelle {

namespace {

// A tenth or so of what each size class encodes at on a weak machine with the software encoder.
constexpr double kSmallRate = 20.0;
constexpr double kFullHdRate = 8.0;
constexpr double kUhdRate = 2.0;

} // namespace

double slowest_encode_rate(std::uint32_t width, std::uint32_t height) {
  const BitrateTier tier = bitrate_tier(width, height);
  if (tier == kUhdTier) return kUhdRate;
  if (tier == kFullHdTier) return kFullHdRate;
  return kSmallRate;
}

Nanos encoder_deadline(std::uint64_t backlog_frames, std::uint32_t width, std::uint32_t height, Nanos least) {
  const double seconds = static_cast<double>(backlog_frames) / slowest_encode_rate(width, height);
  // Beyond a day the backlog is not believed; the least still holds.
  constexpr double kLongest = 24.0 * 3600.0;
  const auto needed = std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(std::min(seconds, kLongest)));
  return std::max(needed, least);
}

} // namespace morvelle
