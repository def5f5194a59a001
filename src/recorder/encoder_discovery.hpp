#pragma once

#include <filesystem>

#include "common/error.hpp"

namespace morvelle {

// What to do about it, in the form of the platform: the Windows package ships the encoder, Linux
// takes it from the distribution.
#ifdef _WIN32
inline constexpr const char* kEncoderMissing =
    "FFmpeg ontbreekt. Installeer de volledige Morvelle build opnieuw of plaats ffmpeg.exe in "
    "resources\\ffmpeg naast de app.";
#else
inline constexpr const char* kEncoderMissing =
    "FFmpeg ontbreekt. Installeer ffmpeg met de pakketbeheerder of plaats ffmpeg in resources/ffmpeg naast "
    "het programma.";
#endif

// Where the encoder program is looked for, in order: beside the executable in resources/ffmpeg,
// in ffmpeg, then in resources/ffmpeg of the working directory; then the bare name on the search
// path.
Result<std::filesystem::path> find_encoder();

// The same search for a given executable path and working directory (as the system returned them).
Result<std::filesystem::path> find_encoder_from(const Result<std::filesystem::path>& exe_path,
                                                const Result<std::filesystem::path>& working_dir);

// The recordings folder (Documents/Morvelle under the user's profile), created if needed.
Result<std::filesystem::path> recordings_dir();

} // namespace morvelle
