/*
 * Turns decoded grey video into flash times and pairs them with clicks. frame_means averages the
 * bytes of each frame, flash_onsets marks each change from below kWhiteLevel to at or above it,
 * and answering_flashes chooses, for each click, the first onset inside a window around that
 * click. Onsets come out in frame order, which the binary search in answering_flashes needs.
 */
#include "flash_frames.hpp"

#include <algorithm>
#include <numeric>

namespace morvelle::synctest {

std::vector<double> frame_means(std::span<const std::uint8_t> grey, std::size_t frame_bytes) {
  std::vector<double> means;
  if (frame_bytes == 0) return means;
  // The test start + frame_bytes <= size stops before a trailing partial frame; 5000 bytes with
  // 2304-byte frames give 2 means.
  for (std::size_t start = 0; start + frame_bytes <= grey.size(); start += frame_bytes) {
    const auto frame = grey.subspan(start, frame_bytes);
    const double sum = std::accumulate(frame.begin(), frame.end(), 0.0);
    means.push_back(sum / static_cast<double>(frame_bytes));
  }
  return means;
}

std::vector<double> flash_onsets(std::span<const double> frame_times, std::span<const double> frame_means) {
  std::vector<double> onsets;
  bool was_white = false;
  // When one span is longer than the other, its extra entries are ignored.
  const std::size_t count = std::min(frame_times.size(), frame_means.size());
  for (std::size_t i = 0; i < count; ++i) {
    const bool white = frame_means[i] >= kWhiteLevel;
    if (white && !was_white) onsets.push_back(frame_times[i]);
    was_white = white;
  }
  return onsets;
}

std::vector<std::optional<double>> answering_flashes(std::span<const double> clicks, std::span<const double> onsets,
                                                     double lead_seconds, double max_delay_seconds) {
  std::vector<std::optional<double>> answers;
  answers.reserve(clicks.size());
  for (const double click : clicks) {
    // lower_bound needs ascending onsets. With click 2.0 s, lead 0.2 and max delay 0.4, it takes
    // the first onset at or after 1.8 and keeps it only if that onset is at or before 2.4. Two
    // close clicks can get the same onset.
    const auto first = std::lower_bound(onsets.begin(), onsets.end(), click - lead_seconds);
    if (first != onsets.end() && *first <= click + max_delay_seconds) {
      answers.emplace_back(*first);
    } else {
      answers.emplace_back(std::nullopt);
    }
  }
  return answers;
}

} // namespace morvelle::synctest
