// Loopback capture through WASAPI: the default render endpoint in shared-mode loopback, read on a
// capture thread of our own, following the default device as it changes.

#include <windows.h>

#include <avrt.h>
#include <mmdeviceapi.h>

#include <chrono>
#include <optional>
#include <utility>

#include "audio/capture_messages.hpp"
#include "audio/capture_thread.hpp"
#include "audio/endpoint_watcher_windows.hpp"
#include "audio/wasapi_capture.hpp"
#include "audio/wasapi_stream_windows.hpp"
#include "platform/win_error.hpp"
#include "platform/win_handle.hpp"

namespace morvelle {

namespace {

// Windows 10 version 1703: the first to signal the event of a loopback stream.
constexpr DWORD kFirstEventLoopbackBuild = 15063;

// Raises the thread to the audio scheduling class while it lives; best effort.
class AudioThreadPriority {
public:
  AudioThreadPriority() {
    DWORD index = 0;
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

// The system's build number; GetVersionEx would answer 8 for a program without a manifest.
DWORD windows_build() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return 0;
  // Through a generic function pointer, which any function pointer may be cast to and from.
  const auto get_version =
      reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (get_version == nullptr || get_version(&info) != 0) return 0;
  return info.dwBuildNumber;
}

// The thread's COM session with the device enumerator, opened on the capture thread at its first
// use: notifications registered for as long as it lives.
struct DeviceSession {
  ComApartment apartment;
  std::optional<AudioThreadPriority> priority;
  ComPtr<IMMDeviceEnumerator> enumerator;
  ComPtr<EndpointWatcher> watcher;
  bool registered = false;

  ~DeviceSession() {
    // No notification arrives once this returns; only then may the enumerator go.
    if (registered) enumerator->UnregisterEndpointNotificationCallback(watcher.get());
  }
};

class WasapiSource final : public DeviceSource {
public:
  static Result<std::unique_ptr<WasapiSource>> create(const WasapiOptions& options) {
    std::unique_ptr<WasapiSource> source(new WasapiSource(options));
    for (platform::WinHandle* event : {&source->stop_, &source->changed_, &source->data_ready_}) {
      // The stop event stays signalled; the others wake one wait each.
      *event = platform::WinHandle(CreateEventW(nullptr, event == &source->stop_, FALSE, nullptr));
      if (!*event) return fail(Error(kNoDefaultOutput).with_cause(platform::win_error_text(GetLastError())));
    }
    return source;
  }

  Result<std::unique_ptr<DeviceStream>> open_default() override {
    if (auto ready = start_session(); !ready) return fail(std::move(ready.error()));
    ComPtr<IMMDevice> device;
    const HRESULT hr = session_->enumerator->GetDefaultAudioEndpoint(flow(), eConsole, device.assign());
    if (hr == E_NOTFOUND) return fail(kNoDefaultOutput);
    if (FAILED(hr)) return fail(with_hresult(kNoDefaultOutput, hr));
    WasapiStreamSetup setup;
    setup.loopback = options_.endpoint == WasapiEndpoint::DefaultOutputLoopback;
    setup.event_driven = options_.event_driven && (!setup.loopback || windows_build() >= kFirstEventLoopbackBuild);
    setup.data_ready = data_ready_.get();
    auto stream = WasapiStream::open(std::move(device), setup);
    if (!stream) return fail(std::move(stream.error()));
    return std::unique_ptr<DeviceStream>(std::move(*stream));
  }

  bool is_default(const DeviceStream& stream) override {
    // This source only ever hands out its own streams.
    const auto& wasapi = static_cast<const WasapiStream&>(stream);
    DWORD state = 0;
    if (FAILED(wasapi.device()->GetState(&state)) || state != DEVICE_STATE_ACTIVE) return false;
    ComPtr<IMMDevice> device;
    if (!session_ || FAILED(session_->enumerator->GetDefaultAudioEndpoint(flow(), eConsole, device.assign())))
      return false;
    LPWSTR id = nullptr;
    if (FAILED(device->GetId(&id))) return false;
    const CoTaskMemPtr<wchar_t> owned(id);
    return wasapi.device_id() == id;
  }

  Wake wait(Nanos timeout) override {
    const HANDLE events[] = {stop_.get(), changed_.get(), data_ready_.get()};
    const auto ms = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count());
    switch (WaitForMultipleObjects(3, events, FALSE, ms)) {
    case WAIT_OBJECT_0: return Wake::Stop;
    case WAIT_OBJECT_0 + 1: return Wake::DeviceChanged;
    case WAIT_OBJECT_0 + 2:
    case WAIT_TIMEOUT: return Wake::Data;
    default:
      // The handles are ours and stay open, so this does not happen; if it did, end capture
      // rather than spin.
      AudioShared::on_stream_error(platform::win_error_text(GetLastError()));
      return Wake::Stop;
    }
  }

  void close() override { session_.reset(); }

  void request_stop() override { SetEvent(stop_.get()); }

private:
  explicit WasapiSource(const WasapiOptions& options) : options_(options) {}

  EDataFlow flow() const { return options_.endpoint == WasapiEndpoint::DefaultOutputLoopback ? eRender : eCapture; }

  Status start_session() {
    if (session_) return {};
    auto session = std::make_unique<DeviceSession>();
    if (FAILED(session->apartment.result())) return fail(with_hresult(kNoDefaultOutput, session->apartment.result()));
    session->priority.emplace();
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  session->enumerator.assign_void());
    if (FAILED(hr)) return fail(with_hresult(kNoDefaultOutput, hr));
    session->watcher = ComPtr<EndpointWatcher>::adopt(new EndpointWatcher(changed_.get(), flow()));
    // Without notifications capture still works, it only stays on the device it opened.
    session->registered = SUCCEEDED(session->enumerator->RegisterEndpointNotificationCallback(session->watcher.get()));
    session_ = std::move(session);
    return {};
  }

  WasapiOptions options_;
  platform::WinHandle stop_;
  platform::WinHandle changed_;
  platform::WinHandle data_ready_;
  std::unique_ptr<DeviceSession> session_;
};

} // namespace

Result<OpenedStream> open_wasapi_capture(const NowFn& now, const WasapiOptions& options) {
  auto source = WasapiSource::create(options);
  if (!source) return fail(std::move(source.error()));
  auto shared = std::make_shared<AudioShared>(now);
  auto capture = CaptureThread::start(std::move(*source), shared, real_now,
                                      options.keep_trying ? CaptureThread::FirstOpen::KeepTrying
                                                          : CaptureThread::FirstOpen::Fails);
  if (!capture) return fail(std::move(capture.error()));
  OpenedStream opened;
  opened.sample_rate = (*capture)->shape().sample_rate;
  opened.channels = (*capture)->shape().channels;
  opened.shared = std::move(shared);
  opened.stream = std::move(*capture);
  return opened;
}

Result<OpenedStream> open_loopback_stream(const NowFn& now) {
  WasapiOptions options;
  options.keep_trying = true;
  return open_wasapi_capture(now, options);
}

} // namespace morvelle
