/*
 * Plays the click track through the PulseAudio simple API. start opens a float stereo playback
 * stream with a small target buffer and runs run on a thread of its own. run fills chunks of the
 * track and writes them, blocking. After each chunk that holds a click start, it estimates from
 * the stream latency when that click is heard and appends that time to played_ under mutex_. stop
 * sets the flag, joins the thread and returns the first write error; the destructor calls it.
 */
#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <optional>
#include <string>

#include "click_player.hpp"

namespace morvelle::synctest {

namespace {

constexpr const char* kClientName = "morvelle-synctest";
constexpr const char* kStreamName = "click track";
// Written in pieces of this many seconds; the server holds at most kBufferSeconds ahead, so that
// writes pace the thread and the latency stays small and steady.
constexpr double kChunkSeconds = 0.005;
// tlength is in bytes: seconds × rate × channels × sizeof(float), e.g. at 48000 Hz 0.03 × 48000 ×
// 2 × 4 = 11520 bytes; the other fields are left as -1 for the server to choose.
constexpr double kBufferSeconds = 0.03;
constexpr std::uint16_t kChannels = 2;

std::string pulse_error(int code) { return pa_strerror(code); }

} // namespace

// Keeps pa_simple out of the header; Closer frees the connection when stream_ is destroyed, which
// happens only after the destructor's stop has joined the thread.
struct ClickPlayer::Stream {
  struct Closer {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
  };
  std::unique_ptr<pa_simple, Closer> handle;
};

Result<std::unique_ptr<ClickPlayer>> ClickPlayer::start(const ClickTrack& track) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = track.sample_rate;
  spec.channels = kChannels;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(kBufferSeconds * track.sample_rate * kChannels * sizeof(float));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  int code = 0;
  auto stream = std::make_unique<Stream>();
  stream->handle.reset(
      pa_simple_new(nullptr, kClientName, PA_STREAM_PLAYBACK, nullptr, kStreamName, &spec, nullptr, &attr, &code));
  if (!stream->handle) return fail(Error("kan kliktrack niet afspelen").with_cause(pulse_error(code)));
  // The thread captures a raw pointer, which stays valid after the unique_ptr is returned because
  // the object never moves and the destructor joins before any member goes.
  std::unique_ptr<ClickPlayer> player(new ClickPlayer(track, std::move(stream)));
  player->thread_ = std::thread([p = player.get()] { p->run(); });
  return player;
}

ClickPlayer::ClickPlayer(ClickTrack track, std::unique_ptr<Stream> stream)
    : track_(track), stream_(std::move(stream)) {}

ClickPlayer::~ClickPlayer() { (void)stop(); }

Status ClickPlayer::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return outcome_;
}

std::vector<Instant> ClickPlayer::played() const {
  std::lock_guard lock(mutex_);
  return played_;
}

void ClickPlayer::run() {
  // E.g. 48000 Hz gives 240 frames, so the chunk holds 480 interleaved floats; if two clicks start
  // in one chunk, only the later one is noted.
  const auto chunk_frames = static_cast<std::size_t>(kChunkSeconds * track_.sample_rate);
  std::vector<float> chunk(chunk_frames * kChannels);
  std::uint64_t written = 0; // sample frames handed to the server
  while (!stop_) {
    std::optional<std::uint64_t> click;
    for (std::size_t i = 0; i < chunk_frames; ++i) {
      const std::uint64_t index = written + i;
      if (track_.starts_click(index)) click = index;
      const float v = track_.value(index);
      for (std::uint16_t c = 0; c < kChannels; ++c)
        chunk[i * kChannels + c] = v;
    }
    int code = 0;
    // A failed write stores the error for stop and ends the thread, so no further clicks are
    // noted.
    if (pa_simple_write(stream_->handle.get(), chunk.data(), chunk.size() * sizeof(float), &code) < 0) {
      std::lock_guard lock(mutex_);
      outcome_ = fail(Error("kliktrack afspelen mislukt").with_cause(pulse_error(code)));
      return;
    }
    written += chunk_frames;
    if (!click) continue;
    // The last written frame plays `latency` from now; the click's first frame that much earlier.
    const pa_usec_t latency = pa_simple_get_latency(stream_->handle.get(), &code);
    const Instant now = MonoClock::now();
    // When the latency is unknown the click is not noted at all, so played() can hold fewer
    // entries than clicks written.
    if (latency == static_cast<pa_usec_t>(-1)) continue;
    // E.g. latency 30 ms, and the click started 120 frames before the end of what was written at
    // 48000 Hz (2.5 ms): heard 27.5 ms after now.
    const double ahead =
        static_cast<double>(latency) / 1e6 - static_cast<double>(written - *click) / track_.sample_rate;
    std::lock_guard lock(mutex_);
    played_.push_back(now + std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(ahead)));
  }
}

} // namespace morvelle::synctest
