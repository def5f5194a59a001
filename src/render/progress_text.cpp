/*
 * Turns a render's frames done, frame total and elapsed seconds into Dutch progress text: a
 * fixed-width bar for a terminal, a one-line summary for logs, and the rule for when the next log
 * line is due. Both texts end in the rate and time-left tail that rate_and_rest builds.
 */
#include "render/progress_text.hpp"

#include <algorithm>
#include <cmath>

#include "common/number_text.hpp"

namespace morvelle {

namespace {

constexpr std::uint32_t kFullPercent = 100;
constexpr std::size_t kBarWidth = 30;
constexpr std::size_t kPercentWidth = 3; // "100"
constexpr double kSecondsPerMinute = 60.0;

double frames_per_second(std::uint64_t done, double seconds_so_far) {
  // No elapsed time yet gives a rate of 0 instead of a division by zero.
  return seconds_so_far > 0.0 ? static_cast<double>(done) / seconds_so_far : 0.0;
}

std::string rate_and_rest(std::uint64_t done, std::uint64_t total, double seconds_so_far, const char* separator) {
  std::string text = fixed_text(frames_per_second(done, seconds_so_far), 1) + " fps";
  if (const auto left = time_left_text(done, total, seconds_so_far)) text += separator + *left;
  return text;
}

} // namespace

std::uint32_t progress_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0 || done >= total) return kFullPercent;
  // Truncates: 420 of 1200 gives 42000 / 1200 = 35, and 1199 of 1200 shows 99, not 100.
  return static_cast<std::uint32_t>(done * kFullPercent / total);
}

std::optional<std::uint64_t> minutes_left(std::uint64_t done, std::uint64_t total, double seconds_so_far) {
  if (done == 0 || done >= total || seconds_so_far <= 0.0) return std::nullopt;
  const std::uint64_t rest = total - done;
  // Assumes the rest goes at the average rate so far: 420 frames in 120 s leave 780, and 780 × 120
  // / 420 ≈ 222.9 s, shown as 4 min.
  const double seconds = static_cast<double>(rest) * seconds_so_far / static_cast<double>(done);
  // Under a minute is no "~1 min": the last minute counts as none.
  return seconds < kSecondsPerMinute ? 0 : static_cast<std::uint64_t>(std::ceil(seconds / kSecondsPerMinute));
}

std::optional<std::string> time_left_text(std::uint64_t done, std::uint64_t total, double seconds_so_far) {
  const auto left = minutes_left(done, total, seconds_so_far);
  if (!left) return std::nullopt;
  return *left == 0 ? std::string("nog <1 min") : "nog ~" + std::to_string(*left) + " min";
}

bool plain_line_due(std::optional<std::uint32_t> percent, std::optional<std::uint32_t> last_step, bool last,
                    double seconds_since_line) {
  if (!last_step || last) return true;
  // Example: 35 % is step 3; after a line at step 2 this one is due, while after a line at step 3
  // only the time limit can make it due.
  if (percent && *percent / kPlainLineStep != *last_step) return true;
  return seconds_since_line >= kPlainLineSeconds;
}

std::string progress_bar(std::uint64_t done, std::uint64_t total, double seconds_so_far) {
  const std::uint32_t percent = progress_percent(done, total);
  // Example: 35 % fills 30 × 35 / 100 = 10 cells, leaving 20 dots.
  const std::size_t filled = kBarWidth * percent / kFullPercent;
  std::string bar;
  bar += '[';
  bar.append(filled, '#');
  bar.append(kBarWidth - filled, '.');
  bar += "] ";
  const std::string number = std::to_string(percent);
  // Right-aligns the percent in three places, so the columns after it stay put as the number
  // grows.
  bar.append(kPercentWidth - std::min(number.size(), kPercentWidth), ' ');
  bar += number;
  bar += " %  ";
  bar += rate_and_rest(done, total, seconds_so_far, "  ");
  return bar;
}

std::string progress_line(std::uint64_t done, std::uint64_t total, double seconds_so_far) {
  return "Renderen: " + std::to_string(progress_percent(done, total)) + " % (" + std::to_string(done) + "/" +
         std::to_string(total) + " frames, " + rate_and_rest(done, total, seconds_so_far, ", ") + ")";
}

} // namespace morvelle
