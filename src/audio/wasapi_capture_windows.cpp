// Loopback capture through WASAPI: the default render endpoint in shared-mode loopback, read by
// an event-driven capture thread of our own.

#include <windows.h>

#include <audioclient.h>
#include <avrt.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/capture_stream.hpp"
#include "audio/silence_filler.hpp"
#include "audio/wave_format.hpp"
#include "platform/win_error.hpp"

namespace morvelle {

namespace {

constexpr const char* kNoDefaultOutput = "geen default audio-output (loopback) gevonden";
constexpr const char* kConfigUnavailable = "kan default output config niet ophalen";
constexpr const char* kUnsupportedFormat = "ongesteund sample format: ";
constexpr const char* kStreamNotStarted = "kan audio loopback stream niet starten";
// 25 ms, the silence filler's 25,000,000 ns tick, so the capture thread also wakes on that
// schedule when no packet arrives.
constexpr DWORD kWaitMs =
    static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(SilenceFiller::kTick).count());
// Length of the silent render stream's buffer, in 100-ns units (one second).
constexpr REFERENCE_TIME kSilentRenderBuffer = 10'000'000;

// Owns one reference of a COM interface. Move-only.
template <typename T> class ComPtr {
public:
  ComPtr() = default;
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Out-parameter for a call that hands over a new reference.
  T** assign() {
    // Releasing the held reference first keeps a reused ComPtr from leaking the old object when
    // the call writes a new pointer.
    reset();
    return &ptr_;
  }
  // For calls such as Activate, GetService and CoCreateInstance, which take the out-parameter as
  // void**.
  void** assign_void() { return reinterpret_cast<void**>(assign()); }
  void reset() {
    if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
  }

private:
  T* ptr_ = nullptr;
};

// A kernel handle (events here). Move-only.
class Handle {
public:
  Handle() = default;
  // Takes ownership; a null handle, which CreateEventW returns on failure, tests false.
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

private:
  void close() {
    if (handle_ != nullptr) CloseHandle(std::exchange(handle_, nullptr));
  }
  HANDLE handle_ = nullptr;
};

// The mix format, allocated by COM.
struct CoTaskMemFreer {
  // GetMixFormat allocates the format with the COM task allocator, so it is freed with
  // CoTaskMemFree.
  void operator()(WAVEFORMATEX* format) const { CoTaskMemFree(format); }
};
using MixFormat = std::unique_ptr<WAVEFORMATEX, CoTaskMemFreer>;

// COM for the calling thread, for the life of the object.
class ComApartment {
public:
  // A multithreaded apartment for the capture thread. The result is kept so that only a successful
  // call, S_FALSE for an already initialised thread included, is balanced by CoUninitialize.
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT result() const { return result_; }

private:
  HRESULT result_;
};

// Raises the thread to the audio scheduling class while it lives; best effort.
class AudioThreadPriority {
public:
  AudioThreadPriority() {
    DWORD index = 0;
    // When the call fails the task stays null, the thread keeps its normal priority and the
    // destructor reverts nothing.
    task_ = AvSetMmThreadCharacteristicsW(L"Audio", &index);
  }
  ~AudioThreadPriority() {
    if (task_ != nullptr) AvRevertMmThreadCharacteristics(task_);
  }
  AudioThreadPriority(const AudioThreadPriority&) = delete;
  AudioThreadPriority& operator=(const AudioThreadPriority&) = delete;

private:
  HANDLE task_ = nullptr;
};

// Readable text of an audio-client HRESULT; the system has no texts for most of them.
std::string hresult_text(HRESULT hr) {
  const struct {
    HRESULT code;
    const char* text;
  } known[] = {
      {AUDCLNT_E_DEVICE_INVALIDATED, "the audio device was removed or disabled"},
      {AUDCLNT_E_SERVICE_NOT_RUNNING, "the Windows audio service is not running"},
      {AUDCLNT_E_UNSUPPORTED_FORMAT, "the audio engine does not support the format"},
      {AUDCLNT_E_DEVICE_IN_USE, "the audio device is in exclusive use"},
      {AUDCLNT_E_ALREADY_INITIALIZED, "the audio client is already initialised"},
      {AUDCLNT_E_WRONG_ENDPOINT_TYPE, "wrong endpoint type for loopback"},
      {AUDCLNT_E_BUFFER_ERROR, "audio buffer error"},
      {AUDCLNT_E_OUT_OF_ORDER, "audio buffer calls out of order"},
      {E_NOTFOUND, "no such audio endpoint"},
  };
  // Room for "0x", eight hex digits and the terminator, 11 bytes.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  for (const auto& k : known)
    if (k.code == hr) return std::string(k.text) + " (HRESULT " + code + ")";
  // Codes outside the table get the system's message text.
  return platform::win_error_text(static_cast<DWORD>(hr));
}

// The message stays the main text; the HRESULT's text becomes its cause.
Error with_hresult(const char* message, HRESULT hr) { return Error(message).with_cause(hresult_text(hr)); }

// The copy of the mix format that decides the sample type.
WaveFormatFields wave_fields(const WAVEFORMATEX& mix) {
  WaveFormatFields fields;
  fields.format_tag = mix.wFormatTag;
  fields.bits_per_sample = mix.wBitsPerSample;
  // SubFormat is read only when cbSize announces the extensible tail; a plain WAVEFORMATEX leaves
  // sub_format untouched.
  if (mix.wFormatTag == WAVE_FORMAT_EXTENSIBLE && mix.cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(mix);
    if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
      fields.sub_format = WaveFormatFields::SubFormat::Pcm;
    } else if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) {
      fields.sub_format = WaveFormatFields::SubFormat::IeeeFloat;
    } else {
      fields.sub_format = WaveFormatFields::SubFormat::Other;
    }
  }
  return fields;
}

// The mix format's rate and channel count, passed back to the opener once the stream runs.
struct StreamShape {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Every COM object of one running loopback session; used on the capture thread only.
struct Session {
  ComPtr<IMMDeviceEnumerator> enumerator;
  ComPtr<IMMDevice> device;
  ComPtr<IAudioClient> capture_client;
  ComPtr<IAudioCaptureClient> capture;
  // A silent stream played on the same endpoint: loopback delivers packets only while something
  // renders, and this keeps the engine rendering.
  ComPtr<IAudioClient> silent_client;
  ComPtr<IAudioRenderClient> silent_render;
  Handle data_ready;
  SampleFormat format = SampleFormat::F32;
  StreamShape shape;

  // Both streams are stopped, capture first, before the members release the interfaces and close
  // the event in reverse declaration order.
  ~Session() {
    if (capture_client) capture_client->Stop();
    if (silent_client) silent_client->Stop();
  }
};

// Starts a render stream of silence on the device; failure only costs the silence filler more work.
void start_silent_render(Session& session, const WAVEFORMATEX& mix) {
  ComPtr<IAudioClient> client;
  // Each early return leaves the session without a silent stream; the locals release whatever was
  // obtained.
  if (FAILED(session.device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.assign_void()))) return;
  if (FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kSilentRenderBuffer, 0, &mix, nullptr))) return;
  UINT32 frames = 0;
  ComPtr<IAudioRenderClient> render;
  if (FAILED(client->GetBufferSize(&frames)) ||
      FAILED(client->GetService(__uuidof(IAudioRenderClient), render.assign_void())))
    return;
  BYTE* data = nullptr;
  // The whole buffer is handed back at once with the silent flag, which makes the engine treat it
  // as zeros without the bytes being written.
  if (FAILED(render->GetBuffer(frames, &data))) return;
  render->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT);
  if (FAILED(client->Start())) return;
  // Only a started stream is kept, so the session's destructor stops it.
  session.silent_client = std::move(client);
  session.silent_render = std::move(render);
}

Result<std::unique_ptr<Session>> open_session() {
  auto session = std::make_unique<Session>();
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                session->enumerator.assign_void());
  if (FAILED(hr)) return fail(with_hresult(kNoDefaultOutput, hr));
  hr = session->enumerator->GetDefaultAudioEndpoint(eRender, eConsole, session->device.assign());
  // A missing render device gets the plain message, without an HRESULT cause.
  if (hr == E_NOTFOUND) return fail(kNoDefaultOutput);
  if (FAILED(hr)) return fail(with_hresult(kNoDefaultOutput, hr));

  hr = session->device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, session->capture_client.assign_void());
  if (FAILED(hr)) return fail(with_hresult(kConfigUnavailable, hr));
  WAVEFORMATEX* raw_mix = nullptr;
  hr = session->capture_client->GetMixFormat(&raw_mix);
  if (FAILED(hr)) return fail(with_hresult(kConfigUnavailable, hr));
  const MixFormat mix(raw_mix);
  const WaveFormatFields fields = wave_fields(*mix);
  // The mix format must map to a known sample type and be one the analysis accepts. Either failure
  // ends the open with the format named.
  const auto format = sample_format_of(fields);
  if (!format)
    return fail(Error(kConfigUnavailable)
                    .with_cause("unrecognised mix format (tag " + std::to_string(fields.format_tag) + ", " +
                                std::to_string(fields.bits_per_sample) + " bits)"));
  if (!is_accepted_format(*format)) return fail(kUnsupportedFormat + std::string(sample_format_name(*format)));
  session->format = *format;
  // Each packet holds frames of this many interleaved values in the format above.
  session->shape = {static_cast<std::uint32_t>(mix->nSamplesPerSec), static_cast<std::uint16_t>(mix->nChannels)};

  // A capture stream on a render endpoint, in loopback: the engine's mix of that endpoint.
  hr = session->capture_client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                           AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0,
                                           mix.get(), nullptr);
  if (FAILED(hr)) return fail(hresult_text(hr));
  session->data_ready = Handle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!session->data_ready) return fail(platform::win_error_text(GetLastError()));
  // The event handle is registered after Initialize with the event-callback flag and before Start,
  // the order WASAPI requires.
  hr = session->capture_client->SetEventHandle(session->data_ready.get());
  if (FAILED(hr)) return fail(hresult_text(hr));
  hr = session->capture_client->GetService(__uuidof(IAudioCaptureClient), session->capture.assign_void());
  if (FAILED(hr)) return fail(hresult_text(hr));

  // Started before the capture stream; its failure does not fail the open.
  start_silent_render(*session, *mix);
  hr = session->capture_client->Start();
  if (FAILED(hr)) return fail(with_hresult(kStreamNotStarted, hr));
  return session;
}

class WasapiCapture final : public CaptureStream {
public:
  explicit WasapiCapture(std::shared_ptr<AudioShared> shared) : shared_(std::move(shared)) {}
  WasapiCapture(const WasapiCapture&) = delete;
  WasapiCapture& operator=(const WasapiCapture&) = delete;

  ~WasapiCapture() override {
    // The stop event is manual-reset, so once set it stays signalled and ends the capture loop on
    // its next wait. The join then waits for the session to close.
    if (stop_) SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
  }

  // Starts the capture thread and waits until it has the stream running or has failed.
  Result<StreamShape> start() {
    stop_ = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_) return fail(platform::win_error_text(GetLastError()));
    std::promise<Result<StreamShape>> ready;
    auto started = ready.get_future();
    // `ready` lives on this stack frame. start waits on its future below until the thread answers,
    // and the thread does not touch it after that.
    thread_ = std::thread([this, &ready] { run(ready); });
    auto shape = started.get();
    // After a failure the thread returns right after answering, so it is joined here.
    if (!shape) thread_.join();
    return shape;
  }

private:
  // The capture thread. `ready` is answered exactly once and not touched afterwards.
  void run(std::promise<Result<StreamShape>>& ready) {
    bool answered = false;
    try {
      capture(ready, answered);
    } catch (const std::exception& fault) {
      // Nothing may escape a thread; before the answer the fault becomes open()'s error.
      if (!answered)
        ready.set_value(fail(fault.what()));
      else
        AudioShared::on_stream_error(fault.what());
    }
  }

  void capture(std::promise<Result<StreamShape>>& ready, bool& answered) {
    const ComApartment com;
    if (FAILED(com.result())) {
      // answered is set before set_value, so anything thrown afterwards is reported by run's catch
      // as a stream error instead of answering twice.
      answered = true;
      ready.set_value(fail(with_hresult(kNoDefaultOutput, com.result())));
      return;
    }
    auto opened = open_session();
    if (!opened) {
      answered = true;
      ready.set_value(fail(std::move(opened.error())));
      return;
    }
    Session& session = **opened;
    // One chunk of zeros, sized for the stream's channel count, serves every deliver_silence call.
    zeros_.assign(kSilenceChunkFrames * session.shape.channels, 0.0f);
    answered = true;
    ready.set_value(session.shape);

    // Priority is raised only once the stream runs, and only for the loop.
    const AudioThreadPriority priority;
    // The filler's clock starts as the loop begins, so all deliveries are measured against this
    // instant.
    SilenceFiller filler(session.shape.sample_rate, MonoClock::now());
    // Stop comes first: when both events are signalled, WaitForMultipleObjects reports the lowest
    // index, so a stop wins over pending data.
    const HANDLE waits[] = {stop_.get(), session.data_ready.get()};
    HRESULT reported = S_OK;
    for (;;) {
      // A timeout after 25 ms falls through too, so packets are polled and silence is counted even
      // when the data event never fires.
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kWaitMs);
      if (woke == WAIT_OBJECT_0) break;
      if (woke == WAIT_FAILED) {
        AudioShared::on_stream_error(platform::win_error_text(GetLastError()));
        break;
      }
      const HRESULT hr = drain(session, filler);
      // A lasting fault (a removed device) is reported once, not on every wake-up.
      if (FAILED(hr) && hr != reported) AudioShared::on_stream_error(hresult_text(hr));
      // A removed device fails each wake with the same code and is reported once. A success in
      // between resets this, so a later failure is reported again.
      reported = FAILED(hr) ? hr : S_OK;
      // Silence is owed by the filler's clock after each drain, whether or not data came.
      deliver_silence(filler.silence_due(MonoClock::now()), session.shape.channels);
    }
    // Releases the session, stopping both streams, while the apartment is still initialised.
    opened->reset();
  }

  // Hands every waiting packet to the analysis.
  HRESULT drain(Session& session, SilenceFiller& filler) {
    const std::size_t channels = session.shape.channels;
    UINT32 packet = 0;
    HRESULT hr = S_OK;
    // Reads packet by packet until the next size is zero or a call fails; hr then holds the last
    // result for the caller.
    while (SUCCEEDED(hr = session.capture->GetNextPacketSize(&packet)) && packet > 0) {
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      hr = session.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
      if (FAILED(hr)) return hr;
      // A success code that means no data, so there is nothing to release and the loop ends.
      if (hr == AUDCLNT_S_BUFFER_EMPTY) break;
      // Late frames that silence already stood in for are dropped from the front.
      const std::size_t skip = filler.on_data(frames, MonoClock::now());
      const std::size_t values = (static_cast<std::size_t>(frames) - skip) * channels;
      const std::size_t first = skip * channels;
      // A packet flagged silent is delivered as zeros whatever its bytes hold, with the skipped
      // frames left out as well.
      if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
        deliver_silence(frames - skip, channels);
      } else {
        switch (session.format) {
        case SampleFormat::I16:
          shared_->on_buffer(
              std::span<const std::int16_t>(reinterpret_cast<const std::int16_t*>(data) + first, values));
          break;
        case SampleFormat::U16:
          shared_->on_buffer(
              std::span<const std::uint16_t>(reinterpret_cast<const std::uint16_t*>(data) + first, values));
          break;
        // The remaining case reads the packet as 32-bit floats.
        default:
          shared_->on_buffer(std::span<const float>(reinterpret_cast<const float*>(data) + first, values));
          break;
        }
      }
      // All the packet's frames are released, the skipped ones too, since a capture packet is
      // given back whole.
      hr = session.capture->ReleaseBuffer(frames);
      if (FAILED(hr)) return hr;
    }
    return hr;
  }

  // Zero samples for `frames` sample frames, in buffers of the usual size.
  void deliver_silence(std::size_t frames, std::size_t channels) {
    while (frames > 0) {
      // Chunks of at most kSilenceChunkFrames keep each span within zeros_. `channels` must match
      // the count zeros_ was sized for.
      const std::size_t take = std::min(frames, kSilenceChunkFrames);
      shared_->on_buffer(std::span<const float>(zeros_.data(), take * channels));
      frames -= take;
    }
  }

  std::shared_ptr<AudioShared> shared_;
  Handle stop_;
  std::thread thread_;
  std::vector<float> zeros_;
};

} // namespace

Result<OpenedStream> open_loopback_stream(const NowFn& now) {
  // The shared state is held both by the capture, which feeds it from its thread, and by the
  // returned stream.
  auto shared = std::make_shared<AudioShared>(now);
  auto capture = std::make_unique<WasapiCapture>(shared);
  auto shape = capture->start();
  // A failed start becomes the open's error; the capture object, whose thread is already joined,
  // is dropped.
  if (!shape) return fail(std::move(shape.error()));
  OpenedStream opened;
  opened.sample_rate = shape->sample_rate;
  opened.channels = shape->channels;
  opened.shared = std::move(shared);
  opened.stream = std::move(capture);
  return opened;
}

} // namespace morvelle
