#pragma once

namespace morvelle {

// What opening or following the default output device reports.
inline constexpr const char* kNoDefaultOutput = "geen default audio-output (loopback) gevonden";
inline constexpr const char* kConfigUnavailable = "kan default output config niet ophalen";
inline constexpr const char* kUnsupportedFormat = "ongesteund sample format: ";
inline constexpr const char* kStreamNotStarted = "kan audio loopback stream niet starten";
// A running stream that went quiet for good, in the facility's words like its other errors.
inline constexpr const char* kStreamStalled = "the audio stream stopped delivering";

} // namespace morvelle
