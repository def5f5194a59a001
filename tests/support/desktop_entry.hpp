#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvelle::test {

// The keys of a .desktop file's [Desktop Entry] group, with their string escapes (\s \n \t \r \\)
// resolved; nullopt when the file cannot be read or has no such group.
std::optional<std::map<std::string, std::string>> read_desktop_entry(const std::filesystem::path& file);

// An Exec value split into the program and its arguments as a desktop starts it (double quotes
// with \" \` \$ \\ inside, %% for a percent sign); nullopt for a value a desktop would refuse,
// and for field codes such as %f, which no entry of ours uses.
std::optional<std::vector<std::string>> exec_arguments(const std::string& exec);

} // namespace morvelle::test
