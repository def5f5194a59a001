#pragma once

#include <filesystem>

namespace morvelle::platform {

// Creates `path` as an empty file only when nothing of that name exists (not even a link, which
// is never followed). Whatever has the name already is left as it is.
enum class Creation { Created, Taken, Failed };
Creation create_new_file(const std::filesystem::path& path);

} // namespace morvelle::platform
