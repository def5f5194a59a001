#pragma once

#include <filesystem>

#include "common/error.hpp"

namespace morvelle {

// Whether a render of `song` may write `output`, asked before anything is decoded. Fails, in
// Dutch, when the output is the song itself (also through "./", a link or another case on a file
// system that ignores case), an existing folder, or an existing file and `overwrite` is not given.
Status check_render_output(const std::filesystem::path& song, const std::filesystem::path& output, bool overwrite);

// Whether `song` is a file this process can open for reading; fails naming it and the cause.
Status check_song_readable(const std::filesystem::path& song);

} // namespace morvelle
