#include "audio/capture_loop.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "audio/capture_messages.hpp"
#include "audio/capture_stream.hpp"

namespace morvelle {

namespace {

template <typename T> std::span<const T> values_of(const Packet& packet, std::size_t count) {
  return {reinterpret_cast<const T*>(packet.data), count};
}

} // namespace

Status check_stream_format(const StreamFormat& format) {
  if (!is_accepted_format(format.sample_format))
    return fail(kUnsupportedFormat + std::string(sample_format_name(format.sample_format)));
  return {};
}

CaptureLoop::CaptureLoop(DeviceSource& source, AudioShared& shared, std::unique_ptr<DeviceStream> first, NowFn now)
    : source_(source), shared_(shared), now_(std::move(now)),
      format_(first->format()), shape_{format_.sample_rate,
                                       format_.channels > kMaxCaptureChannels ? kDownmixChannels : format_.channels},
      filler_(shape_.sample_rate, now_()) {
  use_stream(std::move(first));
}

void CaptureLoop::run() {
  for (;;) {
    const Wake wake = source_.wait(SilenceFiller::kTick);
    if (wake == Wake::Stop) break;
    if (wake == Wake::DeviceChanged) {
      follow_default_device();
    } else if (!stream_ && reopen_at_ && now_() >= *reopen_at_) {
      reopen_quietly();
    }
    if (stream_) read_stream();
    deliver_silence(filler_.silence_due(now_()));
  }
  stream_.reset();
}

void CaptureLoop::follow_default_device() {
  if (stream_ && !stream_->lost() && source_.is_default(*stream_)) return;
  // What the old device still holds is heard; then its stream goes before the new one opens, and
  // until the new one delivers, silence covers the gap.
  if (stream_ && !stream_->lost()) read_stream();
  stream_.reset();
  if (auto opened = open_default(); !opened) {
    report(opened.error());
    // Tried again on the timer too, not only at the next notification.
    reopen_at_ = now_() + kReopenInterval;
  }
}

void CaptureLoop::reopen_quietly() {
  if (!open_default()) reopen_at_ = now_() + kReopenInterval;
}

Status CaptureLoop::open_default() {
  auto opened = source_.open_default();
  if (!opened) return fail(std::move(opened.error()));
  if (auto usable = check_stream_format((*opened)->format()); !usable)
    return fail(Error(kConfigUnavailable).with_cause(usable.error()));
  use_stream(std::move(*opened));
  reopen_at_.reset();
  return {};
}

void CaptureLoop::use_stream(std::unique_ptr<DeviceStream> stream) {
  format_ = stream->format();
  if (format_.sample_rate == shape_.sample_rate && format_.channels == shape_.channels) {
    adapter_.reset();
  } else {
    adapter_.emplace(format_.sample_rate, format_.channels, shape_.sample_rate, shape_.channels);
  }
  const std::size_t widest = std::max<std::size_t>({format_.channels, shape_.channels, 1});
  if (zeros_.size() < kSilenceChunkFrames * widest) zeros_.assign(kSilenceChunkFrames * widest, 0.0f);
  stream_ = std::move(stream);
  failing_since_.reset();
  last_delivery_ = now_();
  // Each device runs on a clock of its own.
  drift_.emplace(shape_.sample_rate, shape_.channels, last_delivery_);
}

void CaptureLoop::read_stream() {
  if (auto read = stream_->read(*this); !read) {
    report(read.error());
    // A stream that keeps failing is as good as gone, whatever the device says.
    const Instant now = now_();
    if (!failing_since_) failing_since_ = now;
    if (stream_->lost() || now - *failing_since_ >= kReopenInterval) drop_ended_stream();
    return;
  }
  failing_since_.reset();
  if (stream_->delivers_continuously() && now_() - last_delivery_ >= kStallTimeout) {
    report(Error(kStreamStalled));
    drop_ended_stream();
  }
}

void CaptureLoop::drop_ended_stream() {
  // Gone for good (a device whose format changed ends its streams this way, maybe after the
  // notification came; a sound server that went away leaves them silent): open the default again
  // now and then, without repeating the report.
  stream_.reset();
  reopen_at_ = now_();
}

void CaptureLoop::on_packet(const Packet& packet) {
  if (packet.frames == 0) return;
  const std::size_t values = packet.frames * format_.channels;
  if (converted_.size() < values) converted_.resize(values);
  if (packet.silent) {
    std::fill_n(converted_.begin(), values, 0.0f);
  } else {
    switch (format_.sample_format) {
    case SampleFormat::I16:
      std::ranges::transform(values_of<std::int16_t>(packet, values), converted_.begin(),
                             [](std::int16_t x) { return sample_to_f32(x); });
      break;
    case SampleFormat::U16:
      std::ranges::transform(values_of<std::uint16_t>(packet, values), converted_.begin(),
                             [](std::uint16_t x) { return sample_to_f32(x); });
      break;
    default: std::ranges::copy(values_of<float>(packet, values), converted_.begin()); break;
    }
  }
  std::span<const float> sound(converted_.data(), values);
  if (adapter_) sound = adapter_->convert(sound);
  // Onto the system clock, then kept at wall-clock length; the filler counts in the recording's
  // frames, so late frames that silence already stood in for are dropped from the front here.
  const Instant now = now_();
  sound = drift_->convert(sound, now);
  const std::size_t frames = sound.size() / shape_.channels;
  const std::size_t skip = std::min(filler_.on_data(frames, now), frames);
  shared_.on_buffer(sound.subspan(skip * shape_.channels));
  last_delivery_ = now;
  if (reported_) {
    reported_.reset();
    shared_.set_status(true, {});
  }
}

void CaptureLoop::deliver_silence(std::size_t frames) {
  while (frames > 0) {
    const std::size_t take = std::min(frames, kSilenceChunkFrames);
    shared_.on_buffer(std::span<const float>(zeros_.data(), take * shape_.channels));
    frames -= take;
  }
}

void CaptureLoop::report(const Error& error) {
  std::string text = error.to_string();
  if (reported_ == text) return;
  AudioShared::on_stream_error(text);
  shared_.set_status(false, text);
  reported_ = std::move(text);
}

} // namespace morvelle
