#pragma once

#include "audio/capture_stream.hpp"

namespace morvelle {

// Which WASAPI endpoint capture opens.
enum class WasapiEndpoint {
  // The program: the default output device (render flow, console role) in loopback.
  DefaultOutputLoopback,
  // The default input device (capture flow), no loopback. Wine has no loopback capture; with
  // its PulseAudio driver the default input can be a sink's monitor, which exercises the same
  // capture loop.
  DefaultInput,
};

struct WasapiOptions {
  WasapiEndpoint endpoint = WasapiEndpoint::DefaultOutputLoopback;
  // Event-driven reading. Windows before 10 version 1703 never signals a loopback stream's
  // event, so there (and when this is false) the stream is read on a timer instead.
  bool event_driven = true;
  // A first open that fails is tried again in the background (the program's capture) instead of
  // failing the open.
  bool keep_trying = false;
};

// Opens capture as the program does, with the endpoint and reading mode chosen by `options`.
// The capture then follows the endpoint's default device as it changes.
Result<OpenedStream> open_wasapi_capture(const NowFn& now, const WasapiOptions& options);

} // namespace morvelle
