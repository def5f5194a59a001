/*
 * Checks before a render whether the song can be read and whether the output may be written,
 * failing with Dutch messages that name the path and the cause.
 */
#include "render/output_check.hpp"

#include <cerrno>
#include <cstdio>

#include "common/path_text.hpp"

namespace morvelle {

Status check_render_output(const std::filesystem::path& song, const std::filesystem::path& output, bool overwrite) {
  std::error_code error;
  const auto status = std::filesystem::status(output, error);
  // Any status error makes exists false, so a missing output passes without the later checks.
  if (!std::filesystem::exists(status)) return {};
  const std::string name = path_utf8(output);
  if (std::filesystem::is_directory(status))
    return fail(Error("kan " + name + " niet schrijven").with_cause("dat is een map"));
  // Same device and file: the names differ only in spelling, links or case.
  if (std::filesystem::equivalent(song, output, error))
    return fail(Error("kan " + name + " niet schrijven").with_cause("dat is het nummer zelf"));
  // Reached for an existing file that is not the song; a failed equivalence check also lands here.
  if (!overwrite)
    return fail(Error("kan " + name + " niet schrijven").with_cause("bestaat al (--overwrite vervangt het)"));
  return {};
}

Status check_song_readable(const std::filesystem::path& song) {
  const auto unreadable = [&](const std::string& cause) {
    return fail(Error("kan " + path_utf8(song) + " niet lezen").with_cause(cause));
  };
  std::error_code error;
  if (!std::filesystem::is_regular_file(song, error)) return unreadable(error ? error.message() : "geen bestand");
#ifdef _WIN32
  std::FILE* file = _wfopen(song.c_str(), L"rb");
#else
  std::FILE* file = std::fopen(song.c_str(), "rb");
#endif
  // Opening the file tests read permission, which the type check alone does not; the file is
  // closed at once.
  if (file == nullptr) return unreadable(system_error_text(errno));
  std::fclose(file);
  return {};
}

} // namespace morvelle
