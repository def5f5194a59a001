#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace morvelle::synctest {

// A grey (full-range luma) frame's mean above this counts as white: the flash visual draws only
// white (255) and black (0), so anything in between is the encoder's blur of an edge.
inline constexpr double kWhiteLevel = 128.0;

// Mean luma of each `frame_bytes`-sized frame of `grey`, in order. A trailing partial frame is
// not a frame.
std::vector<double> frame_means(std::span<const std::uint8_t> grey, std::size_t frame_bytes);

// The times at which the picture turns white: each frame at or above kWhiteLevel whose previous
// frame was below it. A first frame that is white already is an onset too.
std::vector<double> flash_onsets(std::span<const double> frame_times, std::span<const double> frame_means);

// For each click, the first flash onset no earlier than `lead_seconds` before it and no later than
// `max_delay_seconds` after it: the picture's answer to that click (the lead lets a picture that
// comes too early be seen as such). None when the picture did not answer.
std::vector<std::optional<double>> answering_flashes(std::span<const double> clicks, std::span<const double> onsets,
                                                     double lead_seconds, double max_delay_seconds);

} // namespace morvelle::synctest
