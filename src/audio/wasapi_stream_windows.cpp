/*
 * Opens a shared-mode WASAPI capture stream on one endpoint and drains its packets into a sink.
 * open activates an audio client on the device and maps the device mix format to a sample type. It
 * then initialises the client, event-driven when asked and accepted, otherwise read on a timer.
 * For loopback it starts a second, silent render stream on the same endpoint before capture
 * starts. read pulls every waiting packet, and errors after which the device never delivers mark
 * the stream lost; hresult_text words the HRESULT of each failure.
 */
#include "audio/wasapi_stream_windows.hpp"

#include <ksmedia.h>

#include <cstdio>
#include <utility>

#include "audio/capture_messages.hpp"
#include "audio/wave_format.hpp"
#include "platform/win_error.hpp"

namespace morvelle {

namespace {

// Capacity asked for the capture buffer, in 100-ns units (200 ms). At least 100 ms, so a stream
// read on a timer (or whose events never come) loses nothing between two reads.
constexpr REFERENCE_TIME kCaptureBuffer = 2'000'000;
// Length of the silent render stream's buffer, in 100-ns units (one second).
constexpr REFERENCE_TIME kSilentRenderBuffer = 10'000'000;

// The fields of the mix format that decide the sample type.
WaveFormatFields wave_fields(const WAVEFORMATEX& mix) {
  WaveFormatFields fields;
  fields.format_tag = mix.wFormatTag;
  fields.bits_per_sample = mix.wBitsPerSample;
  // The cbSize check makes sure the extra bytes really hold the extensible part before the cast. A
  // format tagged extensible with a smaller cbSize keeps sub_format None, which sample_format_of
  // turns into no sample type.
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

// Errors after which the stream never delivers again.
bool ends_stream(HRESULT hr) { return hr == AUDCLNT_E_DEVICE_INVALIDATED || hr == AUDCLNT_E_SERVICE_NOT_RUNNING; }

} // namespace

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
  char code[16];
  // A failing HRESULT is negative, so it is printed as its unsigned 32-bit pattern: "0x" plus
  // eight hex digits plus the terminator fits the 16 bytes.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  for (const auto& k : known)
    if (k.code == hr) return std::string(k.text) + " (HRESULT " + code + ")";
  // Codes outside the table get the system's own text instead, and that text is not given the
  // "(HRESULT ...)" suffix.
  return platform::win_error_text(static_cast<DWORD>(hr));
}

Result<std::unique_ptr<WasapiStream>> WasapiStream::open(ComPtr<IMMDevice> device, const WasapiStreamSetup& setup) {
  std::unique_ptr<WasapiStream> stream(new WasapiStream());
  stream->device_ = std::move(device);
  stream->loopback_ = setup.loopback;
  LPWSTR id = nullptr;
  // A failed GetId is not fatal: the stream still opens and device_id_ stays empty.
  if (SUCCEEDED(stream->device_->GetId(&id))) {
    const CoTaskMemPtr<wchar_t> owned(id);
    stream->device_id_ = id;
  }

  HRESULT hr = stream->device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, stream->client_.assign_void());
  if (FAILED(hr)) return fail(with_hresult(kConfigUnavailable, hr));
  WAVEFORMATEX* raw_mix = nullptr;
  hr = stream->client_->GetMixFormat(&raw_mix);
  if (FAILED(hr)) return fail(with_hresult(kConfigUnavailable, hr));
  // mix owns the COM-allocated format from here and frees it on every return below. It must stay
  // alive across initialise and start_silent_render, which both take it by reference.
  const CoTaskMemPtr<WAVEFORMATEX> mix(raw_mix);
  const WaveFormatFields fields = wave_fields(*mix);
  const auto sample_format = sample_format_of(fields);
  if (!sample_format)
    return fail(Error(kConfigUnavailable)
                    .with_cause("unrecognised mix format (tag " + std::to_string(fields.format_tag) + ", " +
                                std::to_string(fields.bits_per_sample) + " bits)"));
  // The reported format is the mix format unchanged, since the client is initialised with that
  // same format.
  stream->format_ = {static_cast<std::uint32_t>(mix->nSamplesPerSec), static_cast<std::uint16_t>(mix->nChannels),
                     *sample_format};

  if (auto initialised = stream->initialise(*mix, setup); !initialised) return fail(std::move(initialised.error()));
  // The silent render stream starts before capture does. Its failure is ignored and shows only
  // through delivers_continuously.
  if (setup.loopback) stream->start_silent_render(*mix);
  hr = stream->client_->Start();
  if (FAILED(hr)) return fail(with_hresult(kStreamNotStarted, hr));
  // Only a stream that got this far is stopped by the destructor; one that fails earlier is
  // released without Stop.
  stream->started_ = true;
  return stream;
}

Status WasapiStream::initialise(const WAVEFORMATEX& mix, const WasapiStreamSetup& setup) {
  const DWORD base = setup.loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0;
  // Stays false unless both Initialize and SetEventHandle succeed, so the timer path below runs
  // for every other case.
  event_driven_ = false;
  if (setup.event_driven) {
    HRESULT hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, base | AUDCLNT_STREAMFLAGS_EVENTCALLBACK, kCaptureBuffer,
                                     0, &mix, nullptr);
    if (SUCCEEDED(hr)) hr = client_->SetEventHandle(setup.data_ready);
    if (SUCCEEDED(hr)) {
      event_driven_ = true;
    } else {
      // Event mode refused: read on a timer, with a client that has not been initialised yet.
      hr = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client_.assign_void());
      if (FAILED(hr)) return fail(hresult_text(hr));
    }
  }
  if (!event_driven_) {
    // The timer path uses the same 200 ms buffer, without the event-callback flag.
    const HRESULT hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, base, kCaptureBuffer, 0, &mix, nullptr);
    if (FAILED(hr)) return fail(hresult_text(hr));
  }
  // The capture service exists only on an initialised client, so this comes after either
  // Initialize.
  const HRESULT hr = client_->GetService(__uuidof(IAudioCaptureClient), capture_.assign_void());
  if (FAILED(hr)) return fail(hresult_text(hr));
  return {};
}

void WasapiStream::start_silent_render(const WAVEFORMATEX& mix) {
  // Best effort: without it the silence filler does more of the work.
  ComPtr<IAudioClient> client;
  // Any failure here simply returns, leaving silent_client_ empty.
  if (FAILED(device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.assign_void()))) return;
  if (FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kSilentRenderBuffer, 0, &mix, nullptr))) return;
  UINT32 frames = 0;
  ComPtr<IAudioRenderClient> render;
  if (FAILED(client->GetBufferSize(&frames)) ||
      FAILED(client->GetService(__uuidof(IAudioRenderClient), render.assign_void())))
    return;
  BYTE* data = nullptr;
  // Takes the whole buffer, one second of frames, and hands it back flagged silent, which queues
  // silence without writing any sample data.
  if (FAILED(render->GetBuffer(frames, &data))) return;
  render->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT);
  if (FAILED(client->Start())) return;
  // The clients are kept only once Start succeeded, so a non-empty silent_client_ means the silent
  // stream is running.
  silent_client_ = std::move(client);
  silent_render_ = std::move(render);
}

WasapiStream::~WasapiStream() {
  // Stops only what was started. The ComPtr members then release their references in reverse
  // declaration order.
  if (started_) client_->Stop();
  if (silent_client_) silent_client_->Stop();
}

Error WasapiStream::failed(HRESULT hr) {
  // Only the two ending errors mark the stream lost; any other error leaves lost_ false so the
  // caller may read again.
  if (ends_stream(hr)) lost_ = true;
  return Error(hresult_text(hr));
}

Status WasapiStream::read(PacketSink& sink) {
  UINT32 waiting = 0;
  HRESULT hr = S_OK;
  // Drains everything waiting: each pass takes one packet until the next packet size is zero or
  // the query fails.
  while (SUCCEEDED(hr = capture_->GetNextPacketSize(&waiting)) && waiting > 0) {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
    if (FAILED(hr)) return fail(failed(hr));
    // AUDCLNT_S_BUFFER_EMPTY is a success code, so FAILED lets it through. Nothing was handed out,
    // so the loop ends without ReleaseBuffer.
    if (hr == AUDCLNT_S_BUFFER_EMPTY) break;
    // The data pointer is valid only until ReleaseBuffer on the next line, so the sink must not
    // keep it past on_packet. The silent flag tells the sink to treat the frames as zeros.
    sink.on_packet({reinterpret_cast<const std::byte*>(data), frames, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0});
    hr = capture_->ReleaseBuffer(frames);
    if (FAILED(hr)) return fail(failed(hr));
  }
  // Reports a failed GetNextPacketSize that ended the loop. Ending on zero waiting packets, or on
  // an empty buffer, returns success.
  if (FAILED(hr)) return fail(failed(hr));
  return {};
}

} // namespace morvelle
