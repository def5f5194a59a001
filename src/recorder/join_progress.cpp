/*
 * Parses progress text that arrives in chunks of any size and keeps the latest out_time_us value.
 * It also tracks the furthest written length so that a join that stops moving can be detected.
 */
#include "recorder/join_progress.hpp"

#include <charconv>

namespace morvelle {

namespace {

constexpr std::string_view kOutTimeKey = "out_time_us=";

} // namespace

void JoinProgress::feed(std::string_view text) {
  for (;;) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
      partial_line_.append(text);
      return;
    }
    partial_line_.append(text.substr(0, end));
    text.remove_prefix(end + 1);
    // A line may be built from several feeds: feeding "out_ti" and then "me_us=1500\n" sets
    // written to 1500 microseconds.
    const std::string_view line = partial_line_;
    if (line.starts_with(kOutTimeKey)) {
      const std::string_view value = line.substr(kOutTimeKey.size());
      long long micros = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), micros);
      // "N/A" before the first packet, and negative times at the very start, say nothing yet.
      if (ec == std::errc() && micros >= 0) written_ = std::chrono::microseconds(micros);
    }
    partial_line_.clear();
  }
}

bool JoinStallWatch::note(std::optional<Nanos> written, Instant now) {
  // A value that is equal or lower does not move last_move_, so repeated reports of the same time
  // still end in stalled.
  if (!written || (best_ && *written <= *best_)) return false;
  best_ = written;
  last_move_ = now;
  return true;
}

} // namespace morvelle
