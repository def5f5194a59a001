#include "audio/silence_filler.hpp"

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
    : sample_rate_(sample_rate == 0 ? 1 : sample_rate), anchor_(start), last_data_at_(start) {}

std::uint64_t SilenceFiller::frames_until(Instant now) const { return frames_in(now - anchor_, sample_rate_); }

void SilenceFiller::catch_up_to(Instant now) {
  if (delivered_ > frames_until(now)) anchor_ = now - duration_of(delivered_, sample_rate_);
}

void SilenceFiller::on_data(std::size_t frames, Instant now) {
  delivered_ += frames;
  last_data_at_ = now;
  // A device clock that runs ahead must not build up credit against later silence.
  catch_up_to(now);
}

std::size_t SilenceFiller::silence_due(Instant now) {
  const std::uint64_t expected = frames_until(now);
  if (expected <= delivered_) return 0;
  std::uint64_t owed = expected - delivered_;
  const bool quiet = now - last_data_at_ >= kQuietGap;
  const bool lagging = owed >= frames_in(kMaxLag, sample_rate_);
  if (!quiet && !lagging) return 0;
  owed = std::min(owed, frames_in(kMaxCatchUp, sample_rate_));
  delivered_ = expected;
  return static_cast<std::size_t>(owed);
}

} // namespace morvelle
