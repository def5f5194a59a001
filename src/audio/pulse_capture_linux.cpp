// Loopback capture through the PulseAudio client API (also served by PipeWire): a record stream on
// the monitor source of the default sink, delivered as interleaved f32 on the library's own thread.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/capture_stream.hpp"
#include "audio/silence_filler.hpp"

namespace morvelle {

namespace {

constexpr const char* kNoDefaultOutput = "geen default audio-output (loopback) gevonden";
constexpr const char* kConfigUnavailable = "kan default output config niet ophalen";
constexpr const char* kStreamNotStarted = "kan audio loopback stream niet starten";
constexpr const char* kClientName = "Morvelle";
constexpr const char* kStreamName = "Morvelle loopback";
constexpr const char* kThreadName = "morvelle-audio";
// Small fragments so buffers arrive every few milliseconds, not in two-second lumps.
constexpr pa_usec_t kFragmentUsec = 10'000;
constexpr pa_usec_t kTickUsec = std::chrono::duration_cast<std::chrono::microseconds>(SilenceFiller::kTick).count();

struct ContextCloser {
  void operator()(pa_context* context) const {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};
struct StreamCloser {
  void operator()(pa_stream* stream) const {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};
struct OperationCloser {
  void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
using ContextPtr = std::unique_ptr<pa_context, ContextCloser>;
using StreamPtr = std::unique_ptr<pa_stream, StreamCloser>;
using OperationPtr = std::unique_ptr<pa_operation, OperationCloser>;

// What the default sink looks like.
struct SinkDescription {
  pa_sample_spec spec{};
  pa_channel_map map{};
  std::string monitor;
};

class PulseCapture final : public CaptureStream {
public:
  explicit PulseCapture(std::shared_ptr<AudioShared> shared) : shared_(std::move(shared)) {}
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  ~PulseCapture() override {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    if (tick_ != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(tick_);
    tick_ = nullptr;
    stream_.reset();
    context_.reset();
    pa_threaded_mainloop_unlock(loop_);
    // Joins the library's thread; no callback runs after this.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  // Connects, finds the default sink and starts recording its monitor.
  Status start() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return fail(kNoDefaultOutput);
    pa_threaded_mainloop_set_name(loop_, kThreadName);
    if (pa_threaded_mainloop_start(loop_) < 0) return fail(kNoDefaultOutput);
    pa_threaded_mainloop_lock(loop_);
    Status status = start_locked();
    pa_threaded_mainloop_unlock(loop_);
    return status;
  }

  std::uint32_t sample_rate() const { return rate_; }
  std::uint16_t channels() const { return channels_; }

private:
  Status start_locked() {
    if (auto connected = connect(); !connected) return connected;
    auto sink_name = default_sink_name();
    if (!sink_name) return fail(std::move(sink_name.error()));
    auto sink = describe_sink(*sink_name);
    if (!sink) return fail(std::move(sink.error()));
    rate_ = sink->spec.rate;
    channels_ = sink->spec.channels;
    return record(*sink);
  }

  std::string context_error() const { return pa_strerror(pa_context_errno(context_.get())); }

  Status connect() {
    context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName));
    if (!context_) return fail(kNoDefaultOutput);
    pa_context_set_state_callback(context_.get(), &PulseCapture::on_context_state, this);
    // Never start a sound server of our own: no server means no system audio to capture.
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return fail(Error(kNoDefaultOutput).with_cause(context_error()));
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_.get());
      if (state == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(state)) return fail(Error(kNoDefaultOutput).with_cause(context_error()));
      pa_threaded_mainloop_wait(loop_);
    }
  }

  // Waits (lock held) until the operation has run its callback.
  bool finish(pa_operation* raw) {
    OperationPtr operation(raw);
    if (!operation) return false;
    while (pa_operation_get_state(operation.get()) == PA_OPERATION_RUNNING)
      pa_threaded_mainloop_wait(loop_);
    return pa_operation_get_state(operation.get()) == PA_OPERATION_DONE;
  }

  Result<std::string> default_sink_name() {
    struct Query {
      pa_threaded_mainloop* loop;
      std::string name;
    } query{loop_, {}};
    const auto on_info = [](pa_context*, const pa_server_info* info, void* data) {
      auto* q = static_cast<Query*>(data);
      if (info != nullptr && info->default_sink_name != nullptr) q->name = info->default_sink_name;
      pa_threaded_mainloop_signal(q->loop, 0);
    };
    if (!finish(pa_context_get_server_info(context_.get(), on_info, &query)))
      return fail(Error(kNoDefaultOutput).with_cause(context_error()));
    if (query.name.empty()) return fail(kNoDefaultOutput);
    return query.name;
  }

  Result<SinkDescription> describe_sink(const std::string& name) {
    struct Query {
      pa_threaded_mainloop* loop;
      std::optional<SinkDescription> sink;
    } query{loop_, {}};
    const auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
      auto* q = static_cast<Query*>(data);
      if (eol == 0 && info != nullptr && info->monitor_source_name != nullptr)
        q->sink = SinkDescription{info->sample_spec, info->channel_map, info->monitor_source_name};
      if (eol != 0) pa_threaded_mainloop_signal(q->loop, 0);
    };
    finish(pa_context_get_sink_info_by_name(context_.get(), name.c_str(), on_sink, &query));
    if (query.sink) return std::move(*query.sink);
    // The default names a sink that has gone: there is no output to listen to.
    if (pa_context_errno(context_.get()) == PA_ERR_NOENTITY) return fail(kNoDefaultOutput);
    return fail(Error(kConfigUnavailable).with_cause(context_error()));
  }

  Status record(const SinkDescription& sink) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, sink.spec.rate, sink.spec.channels};
    const bool map_fits = pa_channel_map_valid(&sink.map) && sink.map.channels == spec.channels;
    stream_.reset(pa_stream_new(context_.get(), kStreamName, &spec, map_fits ? &sink.map : nullptr));
    if (!stream_) return fail(context_error());
    pa_stream_set_state_callback(stream_.get(), &PulseCapture::on_stream_state, this);
    pa_stream_set_read_callback(stream_.get(), &PulseCapture::on_read, this);

    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr); // every field "server default"
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // Let an idle sink suspend (and its hardware sleep); the silence filler covers the gap.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record(stream_.get(), sink.monitor.c_str(), &attr, flags) < 0) return fail(context_error());
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_.get());
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return fail(Error(kStreamNotStarted).with_cause(context_error()));
      pa_threaded_mainloop_wait(loop_);
    }

    zeros_.assign(kSilenceChunkFrames * channels_, 0.0f);
    filler_.emplace(rate_, MonoClock::now());
    running_ = true;
    tick_ = pa_context_rttime_new(context_.get(), pa_rtclock_now() + kTickUsec, &PulseCapture::on_tick, this);
    return {};
  }

  static void on_context_state(pa_context*, void* data) {
    auto* self = static_cast<PulseCapture*>(data);
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void on_stream_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseCapture*>(data);
    if (self->running_ && pa_stream_get_state(stream) == PA_STREAM_FAILED)
      AudioShared::on_stream_error(self->context_error());
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void on_read(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseCapture*>(data);
    while (pa_stream_readable_size(stream) > 0) {
      const void* bytes = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) return;
      // A hole (no data for a stretch) is left to the silence filler.
      if (bytes != nullptr) {
        const std::span<const float> samples(static_cast<const float*>(bytes), size / sizeof(float));
        const std::size_t frames = samples.size() / self->channels_;
        const std::size_t skip = self->filler_ ? self->filler_->on_data(frames, MonoClock::now()) : 0;
        self->shared_->on_buffer(samples.subspan(skip * self->channels_));
      }
      pa_stream_drop(stream);
    }
  }

  static void on_tick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* data) {
    auto* self = static_cast<PulseCapture*>(data);
    pa_context_rttime_restart(self->context_.get(), event, pa_rtclock_now() + kTickUsec);
    std::size_t owed = self->filler_->silence_due(MonoClock::now());
    while (owed > 0) {
      const std::size_t frames = std::min(owed, kSilenceChunkFrames);
      self->shared_->on_buffer(std::span<const float>(self->zeros_.data(), frames * self->channels_));
      owed -= frames;
    }
  }

  std::shared_ptr<AudioShared> shared_;
  pa_threaded_mainloop* loop_ = nullptr;
  ContextPtr context_;
  StreamPtr stream_;
  pa_time_event* tick_ = nullptr;
  std::optional<SilenceFiller> filler_;
  std::vector<float> zeros_;
  std::uint32_t rate_ = 0;
  std::uint16_t channels_ = 0;
  bool running_ = false;
};

} // namespace

Result<OpenedStream> open_loopback_stream(const NowFn& now) {
  auto shared = std::make_shared<AudioShared>(now);
  auto capture = std::make_unique<PulseCapture>(shared);
  if (auto started = capture->start(); !started) return fail(std::move(started.error()));
  OpenedStream opened;
  opened.sample_rate = capture->sample_rate();
  opened.channels = capture->channels();
  opened.shared = std::move(shared);
  opened.stream = std::move(capture);
  return opened;
}

} // namespace morvelle
