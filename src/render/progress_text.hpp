#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvelle {

// How far a render is, in whole percent (0 to 100).
std::uint32_t progress_percent(std::uint64_t done, std::uint64_t total);

// Whole minutes still to go at the rate so far, rounded up, 0 under a minute; none before the first
// frame and after the last.
std::optional<std::uint64_t> minutes_left(std::uint64_t done, std::uint64_t total, double seconds_so_far);
// "nog ~3 min", "nog <1 min": what minutes_left says, as the progress shows it.
std::optional<std::string> time_left_text(std::uint64_t done, std::uint64_t total, double seconds_so_far);

// "[#######.............]  35 %  12.4 fps  nog ~3 min": the bar a terminal shows in place.
std::string progress_bar(std::uint64_t done, std::uint64_t total, double seconds_so_far);

// Plain progress lines (for a log, not a terminal) come at each step of this many percent, and at
// least this often, so that a log shows that a long render is alive.
inline constexpr std::uint32_t kPlainLineStep = 10;
inline constexpr double kPlainLineSeconds = 10.0;
// Whether the next plain line is due: `percent` none while there is no measure (decoding), the
// last line's step none before the first line of a stage.
bool plain_line_due(std::optional<std::uint32_t> percent, std::optional<std::uint32_t> last_step, bool last,
                    double seconds_since_line);

// "Renderen: 35 % (420/1200 frames, 12.4 fps, nog ~3 min)": one line of progress for a log.
std::string progress_line(std::uint64_t done, std::uint64_t total, double seconds_so_far);

} // namespace morvelle
