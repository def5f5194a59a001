#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"

namespace morvelle {

// Follows the progress lines the join writes ("out_time_us=<n>" among other key=value lines,
// a block at a time), fed with the log's text as it grows. Pure: the caller reads the file.
class JoinProgress {
public:
  // Takes more of the log; a line cut off at the end waits for its rest.
  void feed(std::string_view text);
  // How far into the output the join has written; none before its first report.
  std::optional<Nanos> written() const { return written_; }

private:
  std::string partial_line_;
  std::optional<Nanos> written_;
};

// Ends a join whose written length has not grown for `stall`. Pure; the caller passes the time.
class JoinStallWatch {
public:
  JoinStallWatch(Nanos stall, Instant started) : stall_(stall), last_move_(started) {}
  // Notes how far the join has come at `now`; true when that is further than before.
  bool note(std::optional<Nanos> written, Instant now);
  // Allows at least `stall` without progress from now on: the last step of a join, moving the
  // index to the front of the file, rewrites it whole and reports nothing meanwhile.
  void allow(Nanos stall) { stall_ = std::max(stall_, stall); }
  bool stalled(Instant now) const { return now - last_move_ >= stall_; }

private:
  Nanos stall_;
  Instant last_move_;
  std::optional<Nanos> best_;
};

} // namespace morvelle
