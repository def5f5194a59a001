#pragma once

namespace morvelle {

// What opening or following the default output device reports.
inline constexpr const char* kNoDefaultOutput = "geen default audio-output (loopback) gevonden";
inline constexpr const char* kConfigUnavailable = "kan default output config niet ophalen";
inline constexpr const char* kUnsupportedFormat = "ongesteund sample format: ";
inline constexpr const char* kStreamNotStarted = "kan audio loopback stream niet starten";

} // namespace morvelle
