#include "audio/silence_filler.hpp"

#include <algorithm>

namespace morvelle {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::uint64_t frames_in(Nanos span, std::uint32_t rate) {
  if (span.count() <= 0) return 0;
  const auto whole = static_cast<std::uint64_t>(span.count() / kNanosPerSecond);
  const auto rest = static_cast<std::uint64_t>(span.count() % kNanosPerSecond);
  return whole * rate + rest * rate / kNanosPerSecond;
}

Nanos duration_of(std::uint64_t frames, std::uint32_t rate) {
  const std::uint64_t whole = frames / rate;
  const std::uint64_t rest = frames % rate;
  return Nanos(static_cast<std::int64_t>(whole) * kNanosPerSecond +
               static_cast<std::int64_t>(rest * kNanosPerSecond / rate));
}

} // namespace

SilenceFiller::SilenceFiller(std::uint32_t sample_rate, Instant start)
    : sample_rate_(sample_rate == 0 ? 1 : sample_rate), anchor_(start), last_data_at_(start), last_silence_at_(start),
      window_start_(start) {}

Nanos SilenceFiller::quiet_gap() const {
  return std::max(kQuietGap, std::chrono::duration_cast<Nanos>(lump_ * kLumpMargin));
}

std::uint64_t SilenceFiller::frames_until(Instant now) const { return frames_in(now - anchor_, sample_rate_); }

void SilenceFiller::anchor_at(Instant now) { anchor_ = now - duration_of(delivered_, sample_rate_); }

bool SilenceFiller::close_window(Instant now) {
  const Nanos span = now - window_start_;
  if (span < kRateWindow) return false;
  flowing_ = static_cast<double>(window_frames_) >= kFlowingShare * static_cast<double>(frames_in(span, sample_rate_));
  // The gaps of a window that kept up with real time are how the stream delivers, not pauses.
  if (flowing_) lump_ = std::max(lump_, std::min(window_longest_gap_, kMaxLump));
  window_start_ = now;
  window_frames_ = 0;
  window_longest_gap_ = Nanos(0);
  return true;
}

std::size_t SilenceFiller::on_data(std::size_t frames, Instant now) {
  const std::uint64_t expected = frames_until(now);
  if (now - last_silence_at_ > kLateDataWindow) late_credit_ = 0;
  std::size_t skip = 0;
  if (delivered_ + frames > expected) {
    // Data beyond the clock is the backlog of a stall that silence already stood in for: it goes,
    // oldest first, however small the pieces it comes in, so what follows lands at its time.
    skip = static_cast<std::size_t>(std::min<std::uint64_t>({delivered_ + frames - expected, late_credit_, frames}));
    late_credit_ -= skip;
  }
  delivered_ += frames - skip;
  window_longest_gap_ = std::max(window_longest_gap_, Nanos(now - last_data_at_));
  last_data_at_ = now;
  window_frames_ += frames;
  const bool closed = close_window(now);
  // A device clock that runs ahead must not build up credit against later silence; one that runs
  // a little slow, while the stream flows, is followed rather than topped up between buffers.
  if (delivered_ > frames_until(now) || (closed && flowing_)) anchor_at(now);
  return skip;
}

std::size_t SilenceFiller::silence_due(Instant now) {
  // A stream still owes its latest lump: for a while silence only goes up to where its data must
  // have come, so that a late backlog ends where the silence does, not a lump after it.
  const Nanos owed_lump = now - last_data_at_ < kLumpHold ? lump_ : Nanos(0);
  const std::uint64_t expected = frames_until(now - owed_lump);
  if (expected <= delivered_) return 0;
  std::uint64_t owed = expected - delivered_;
  const Nanos gap = quiet_gap();
  const bool quiet = now - last_data_at_ >= gap;
  const bool trickling = !flowing_ && owed >= frames_in(std::max(kMaxLag, gap), sample_rate_);
  if (!quiet && !trickling) return 0;
  owed = std::min(owed, frames_in(kMaxCatchUp, sample_rate_));
  delivered_ = expected;
  late_credit_ = std::min(late_credit_ + owed, frames_in(kMaxCatchUp, sample_rate_));
  last_silence_at_ = now;
  return static_cast<std::size_t>(owed);
}

} // namespace morvelle
