/*
 * Replays a song through the live program's audio analysis and trip clock, on a song clock of its
 * own. next_frame works out its frame's instant and calls feed_until, which reads capture-sized
 * buffers from the reader and hands each one to the analysis once its end has been reached. The
 * frame then samples the features and advances the trip. The two share the heap-held instant in
 * clock_, which is set before every call into the analysis. Frames have to be taken in order,
 * because each step builds on the state the step before it left behind.
 */
#include "render/song_timeline.hpp"

#include <cmath>
#include <utility>

namespace morvelle {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// The song clock's zero: any fixed instant does, the analysis and the trip see only differences.
constexpr Instant kSongStart{};

Instant song_instant(Nanos since_start) { return kSongStart + since_start; }

Nanos buffer_end(std::uint64_t index) {
  // The end of buffer `index` in nanoseconds, multiplied before dividing so nothing is truncated
  // early: 480 frames per buffer at 48000 Hz puts the end of buffer 0 at 480 * 1e9 / 48000 = 10
  // ms, and the end of buffer 1 at 20 ms.
  return Nanos(static_cast<std::int64_t>((index + 1) * kRenderBufferFrames) * kNanosPerSecond / kRenderSampleRate);
}

} // namespace

Nanos render_frame_time(std::uint64_t frame) {
  // Truncates toward zero: frame 1 falls at 16,666,666 ns and frame 60 at exactly one second.
  return Nanos(static_cast<std::int64_t>(frame) * kNanosPerSecond / kRenderFps);
}

std::uint64_t render_frame_count(std::uint64_t sample_frames) {
  // Rounds up, so a partial frame's worth of sound still gets a frame: 48000 samples give 60
  // frames, and 48001 give (2880060 + 47999) / 48000 = 61.
  return (sample_frames * kRenderFps + kRenderSampleRate - 1) / kRenderSampleRate;
}

std::uint64_t render_frame_at(double seconds) {
  // Zero or negative seconds map to frame 0. Any other value rounds to the nearest frame: 1.009 s
  // gives 60.54, which becomes 61.
  return seconds <= 0.0 ? 0 : static_cast<std::uint64_t>(std::llround(seconds * kRenderFps));
}

// clock_ lives on the heap, so the lambda given to the analysis keeps a valid pointer even after
// this object is moved.
SongTimeline::SongTimeline(SampleReader reader, SceneSeed seed, RenderLook look)
    : reader_(std::move(reader)), clock_(std::make_unique<Instant>(kSongStart)),
      analysis_(std::make_unique<AudioShared>([clock = clock_.get()] { return *clock; })), trip_(kSongStart, seed),
      look_(look), buffer_(static_cast<std::size_t>(kRenderBufferFrames) * kRenderChannels) {
  // Beats are found in the sound as the live capture hands it over, in its format.
  analysis_->set_shape(kRenderSampleRate, kRenderChannels);
}

Status SongTimeline::feed_until(Nanos now) {
  // A buffer is fed only once its end has been reached. Frame 1, at 16.7 ms, feeds buffer 0
  // (ending at 10 ms) but not buffer 1 (ending at 20 ms). After a short read, no more buffers are
  // read.
  while (!sound_ended_ && buffer_end(buffers_fed_) <= now) {
    auto read = reader_(buffer_);
    if (!read) return fail(read.error());
    // A short read means the sound is over. That buffer is still analysed, and the loop stops
    // afterwards.
    if (*read < buffer_.size()) sound_ended_ = true;
    // Capture hands over whole frames only.
    const std::size_t whole = *read / kRenderChannels * kRenderChannels;
    *clock_ = song_instant(buffer_end(buffers_fed_));
    // The clock already reads this buffer's end, so the analysis timestamps the buffer as arriving
    // at the moment capture would have delivered it.
    analysis_->on_buffer(std::span<const float>(buffer_.data(), whole));
    ++buffers_fed_;
  }
  return {};
}

Result<FrameState> SongTimeline::next_frame() {
  const Nanos at = render_frame_time(next_frame_);
  // All sound up to this instant is fed before sampling, so the features never lag behind the
  // frame.
  if (auto fed = feed_until(at); !fed) return fail(fed.error());
  *clock_ = song_instant(at);
  const Instant now = *clock_;
  FrameState frame;
  frame.audio = analysis_->sample_features();
  // The trip counts audio as active only while audio_active is above 0.5.
  trip_.advance_trip(now, frame.audio.audio_active > 0.5f);
  frame.trip = TripParams{trip_.trip_time(now), static_cast<float>(trip_.trip_scene()),
                          look_.style,          look_.visual,
                          look_.mx_speed,       look_.mx_glow,
                          look_.mx_intensity};
  frame.elapsed = at;
  // The counter moves on only after a successful frame. Any failure returns before reaching this
  // line.
  ++next_frame_;
  return frame;
}

} // namespace morvelle
