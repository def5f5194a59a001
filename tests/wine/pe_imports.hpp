#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace morvelle::test {

// The names of the DLLs a PE file (.exe or .dll) imports, from its import table and its
// delay-load import table, as the file spells them.
std::expected<std::vector<std::string>, std::string> pe_imports(const std::filesystem::path& file);

// What Windows would fail to load when starting `program`: each DLL it or a DLL it loads imports
// that is neither beside the program (Windows looks there first) nor in `system_dlls` (lower
// case), as "<importer>: <dll>". Files that cannot be read are reported the same way.
std::vector<std::string> missing_imports(const std::filesystem::path& program,
                                         const std::vector<std::string>& system_dlls);

// The DLL names in a list file: one a line, '#' starts a comment; lower case.
std::vector<std::string> read_dll_list(const std::filesystem::path& file);

} // namespace morvelle::test
