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
#include "audio/clock_drift.hpp"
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
constexpr pa_usec_t kRetryUsec = std::chrono::duration_cast<std::chrono::microseconds>(kCaptureRetryInterval).count();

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

// The instant `usec` from now for the main loop's timers (which count in wall-clock time; a
// clock step only moves a tick, the silence is measured on the monotonic clock).
timeval after(pa_usec_t usec) {
  timeval at{};
  pa_gettimeofday(&at);
  pa_timeval_add(&at, usec);
  return at;
}

// What the default sink looks like.
struct SinkDescription {
  pa_sample_spec spec{};
  pa_channel_map map{};
  std::string monitor;
};

// Capture that keeps trying: when the first connection fails, or the server goes away later
// (a crash, a restart), the connection is made again every kRetry; meanwhile the silence filler
// keeps the sound at real time. All of it runs on the library's thread, driven by callbacks.
class PulseCapture final : public CaptureStream {
public:
  explicit PulseCapture(std::shared_ptr<AudioShared> shared) : shared_(std::move(shared)) {}
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  ~PulseCapture() override {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    if (tick_ != nullptr) api->time_free(tick_);
    if (retry_ != nullptr) api->time_free(retry_);
    tick_ = retry_ = nullptr;
    stream_.reset();
    context_.reset();
    pa_threaded_mainloop_unlock(loop_);
    // Joins the library's thread; no callback runs after this.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  // Starts the library's thread and the first connection, and waits until that one records or
  // has failed. After a failure the object lives on and keeps trying.
  Status start() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ != nullptr) pa_threaded_mainloop_set_name(loop_, kThreadName);
    if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
      shared_->set_status(false, kNoDefaultOutput, false);
      return fail(kNoDefaultOutput);
    }
    pa_threaded_mainloop_lock(loop_);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval at = after(kTickUsec);
    tick_ = api->time_new(api, &at, &PulseCapture::on_tick, this);
    connect();
    while (phase_ == Phase::Connecting)
      pa_threaded_mainloop_wait(loop_);
    Status status = phase_ == Phase::Running ? Status{} : fail(last_error_);
    if (!status) shared_->set_status(false, status.error().to_string(), false);
    first_done_ = true;
    pa_threaded_mainloop_unlock(loop_);
    return status;
  }

private:
  enum class Phase { Connecting, Running, Waiting };

  std::string context_error() const { return pa_strerror(pa_context_errno(context_.get())); }

  // Begins a connection; each step's callback takes the next.
  void connect() {
    stream_.reset();
    context_.reset();
    phase_ = Phase::Connecting;
    context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName));
    if (!context_) return failed(Error(kNoDefaultOutput));
    pa_context_set_state_callback(context_.get(), &PulseCapture::on_context_state, this);
    // Never start a sound server of our own: no server means no system audio to capture.
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      failed(Error(kNoDefaultOutput).with_cause(context_error()));
  }

  // The attempt or the running capture failed: said once (the first attempt's reason goes to
  // start(), a lost capture's to standard error and the state), then tried again later.
  void failed(const Error& error) {
    last_error_ = error;
    if (phase_ == Phase::Running) {
      AudioShared::on_stream_error(error.to_string());
      shared_->set_status(false, error.to_string());
    }
    phase_ = Phase::Waiting;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    const timeval at = after(kRetryUsec);
    if (retry_ == nullptr) {
      retry_ = api->time_new(api, &at, &PulseCapture::on_retry, this);
    } else {
      api->time_restart(retry_, &at);
    }
    pa_threaded_mainloop_signal(loop_, 0);
  }

  void running() {
    phase_ = Phase::Running;
    if (!filler_) filler_.emplace(rate_, MonoClock::now());
    // A new stream may run on another device's clock.
    drift_.emplace(rate_, channels_, MonoClock::now());
    shared_->set_status(true, {}, first_done_);
    pa_threaded_mainloop_signal(loop_, 0);
  }

  static void on_retry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* data) {
    auto* self = static_cast<PulseCapture*>(data);
    api->time_free(event);
    self->retry_ = nullptr;
    self->connect();
  }

  static void on_context_state(pa_context* context, void* data) {
    auto* self = static_cast<PulseCapture*>(data);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY && self->phase_ == Phase::Connecting) {
      OperationPtr(pa_context_get_server_info(context, &PulseCapture::on_server_info, self));
    } else if (!PA_CONTEXT_IS_GOOD(state) && self->phase_ != Phase::Waiting) {
      self->failed(Error(kNoDefaultOutput).with_cause(self->context_error()));
    }
  }

  static void on_server_info(pa_context* context, const pa_server_info* info, void* data) {
    auto* self = static_cast<PulseCapture*>(data);
    if (self->phase_ != Phase::Connecting) return;
    if (info == nullptr || info->default_sink_name == nullptr || *info->default_sink_name == '\0')
      return self->failed(Error(kNoDefaultOutput));
    self->sink_.reset();
    OperationPtr(pa_context_get_sink_info_by_name(context, info->default_sink_name, &PulseCapture::on_sink_info, self));
  }

  static void on_sink_info(pa_context* context, const pa_sink_info* info, int eol, void* data) {
    auto* self = static_cast<PulseCapture*>(data);
    if (self->phase_ != Phase::Connecting) return;
    if (eol == 0) {
      if (info != nullptr && info->monitor_source_name != nullptr)
        self->sink_ = SinkDescription{info->sample_spec, info->channel_map, info->monitor_source_name};
      return;
    }
    if (self->sink_) return self->record(*self->sink_);
    // The default names a sink that has gone: there is no output to listen to.
    if (eol > 0 || pa_context_errno(context) == PA_ERR_NOENTITY) return self->failed(Error(kNoDefaultOutput));
    self->failed(Error(kConfigUnavailable).with_cause(self->context_error()));
  }

  void record(const SinkDescription& sink) {
    // The first sink fixes the shape for good; later streams are converted to it by the server,
    // and more channels than a recording can carry are mixed down to stereo by it too.
    if (rate_ == 0) {
      rate_ = sink.spec.rate;
      channels_ = sink.spec.channels > kMaxCaptureChannels ? kDownmixChannels : sink.spec.channels;
      zeros_.assign(kSilenceChunkFrames * channels_, 0.0f);
      shared_->set_shape(rate_, channels_);
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate_, static_cast<std::uint8_t>(channels_)};
    pa_channel_map map;
    const bool map_fits = pa_channel_map_valid(&sink.map) && sink.map.channels == spec.channels;
    if (map_fits) {
      map = sink.map;
    } else {
      pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    }
    stream_.reset(pa_stream_new(context_.get(), kStreamName, &spec, &map));
    if (!stream_) return failed(Error(kStreamNotStarted).with_cause(context_error()));
    pa_stream_set_state_callback(stream_.get(), &PulseCapture::on_stream_state, this);
    pa_stream_set_read_callback(stream_.get(), &PulseCapture::on_read, this);

    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr); // every field "server default"
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // Let an idle sink suspend (and its hardware sleep); the silence filler covers the gap.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record(stream_.get(), sink.monitor.c_str(), &attr, flags) < 0)
      failed(Error(kStreamNotStarted).with_cause(context_error()));
  }

  static void on_stream_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseCapture*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY && self->phase_ == Phase::Connecting) {
      self->running();
    } else if (!PA_STREAM_IS_GOOD(state) && self->phase_ != Phase::Waiting) {
      self->failed(Error(self->phase_ == Phase::Running ? Error(self->context_error())
                                                        : Error(kStreamNotStarted).with_cause(self->context_error())));
    }
  }

  static void on_read(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseCapture*>(data);
    while (self->phase_ == Phase::Running && pa_stream_readable_size(stream) > 0) {
      const void* bytes = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(stream, &bytes, &size) < 0) {
        // A stream that cannot be read is as good as lost: connect anew.
        return self->failed(Error(self->context_error()));
      }
      if (size == 0) return;
      // A hole (no data for a stretch) is left to the silence filler.
      if (bytes != nullptr) {
        const Instant now = MonoClock::now();
        const std::span<const float> device(static_cast<const float*>(bytes), size / sizeof(float));
        // The sound goes onto the system clock first, so the filler and the file see real time.
        const std::span<const float> samples = self->drift_->convert(device, now);
        const std::size_t frames = samples.size() / self->channels_;
        const std::size_t skip = self->filler_->on_data(frames, now);
        self->shared_->on_buffer(samples.subspan(skip * self->channels_, (frames - skip) * self->channels_));
      }
      pa_stream_drop(stream);
    }
  }

  static void on_tick(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* data) {
    auto* self = static_cast<PulseCapture*>(data);
    const timeval at = after(kTickUsec);
    api->time_restart(event, &at);
    if (!self->filler_) return;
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
  pa_time_event* retry_ = nullptr;
  Phase phase_ = Phase::Connecting;
  bool first_done_ = false;
  Error last_error_{kNoDefaultOutput};
  std::optional<SinkDescription> sink_;
  std::optional<SilenceFiller> filler_;
  std::optional<ClockDrift> drift_;
  std::vector<float> zeros_;
  std::uint32_t rate_ = 0;
  std::uint16_t channels_ = 0;
};

} // namespace

Result<OpenedStream> open_loopback_stream(const NowFn& now) {
  auto shared = std::make_shared<AudioShared>(now);
  auto capture = std::make_unique<PulseCapture>(shared);
  OpenedStream opened;
  // A first attempt that failed is in the shared status; the capture keeps trying.
  (void)capture->start();
  opened.shared = std::move(shared);
  opened.stream = std::move(capture);
  return opened;
}

} // namespace morvelle
