#pragma once

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <memory>
#include <string>

#include "audio/device_source.hpp"
#include "audio/wasapi_com_windows.hpp"

namespace morvelle {

// How a stream is set up on its device.
struct WasapiStreamSetup {
  bool loopback = true;        // capture what the (render) device plays
  bool event_driven = true;    // the engine signals `data_ready` per period; else read on a timer
  HANDLE data_ready = nullptr; // event signalled when data waits (event-driven only)
};

// A started shared-mode capture stream on one endpoint device, in the device's mix format.
class WasapiStream final : public DeviceStream {
public:
  static Result<std::unique_ptr<WasapiStream>> open(ComPtr<IMMDevice> device, const WasapiStreamSetup& setup);
  ~WasapiStream() override;
  WasapiStream(const WasapiStream&) = delete;
  WasapiStream& operator=(const WasapiStream&) = delete;

  StreamFormat format() const override { return format_; }
  Status read(PacketSink& sink) override;
  bool lost() const override { return lost_; }
  // A capture device always delivers; a loopback stream only while something renders, which the
  // silent render stream sees to.
  bool delivers_continuously() const override { return !loopback_ || silent_client_; }

  IMMDevice* device() const { return device_.get(); }
  const std::wstring& device_id() const { return device_id_; }
  bool event_driven() const { return event_driven_; }

private:
  WasapiStream() = default;
  Status initialise(const WAVEFORMATEX& mix, const WasapiStreamSetup& setup);
  void start_silent_render(const WAVEFORMATEX& mix);
  Error failed(HRESULT hr);

  ComPtr<IMMDevice> device_;
  std::wstring device_id_;
  ComPtr<IAudioClient> client_;
  ComPtr<IAudioCaptureClient> capture_;
  // A silent stream played on the same endpoint: loopback delivers packets only while something
  // renders, and this keeps the engine rendering.
  ComPtr<IAudioClient> silent_client_;
  ComPtr<IAudioRenderClient> silent_render_;
  StreamFormat format_;
  bool loopback_ = true;
  bool event_driven_ = true;
  bool started_ = false;
  bool lost_ = false;
};

} // namespace morvelle
