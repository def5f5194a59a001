/*
 * Removes what renders that ended without cleaning up left behind, and takes the lock a starting
 * render holds. A file counts as a leftover only when the lock beside it or inside it can be
 * claimed, which fails while another process holds it. The files to remove beside an output are
 * derived from the lock's name through render_files.
 */
#include "render/leftovers.hpp"

#include <string>
#include <vector>

#include "common/path_text.hpp"
#include "render/render_plan.hpp"

namespace morvelle {

namespace {

constexpr std::string_view kMessageLockName = "render.lock";
// A claim lost to a scan that took the fresh lock file for a leftover is taken again this often.
constexpr int kClaimAttempts = 3;

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The output a lock file beside it belongs to: ".<name>.render.lock" is <name>'s.
std::optional<std::filesystem::path> output_of_lock(const std::filesystem::path& lock) {
  const std::string name = path_utf8(lock.filename());
  const std::string suffix = kRenderLockSuffix;
  // Example: ".song.mp4.render.lock" gives "song.mp4"; the size test demands at least one
  // character between the dot and the suffix.
  if (name.size() <= suffix.size() + 1 || name.front() != '.' || !name.ends_with(suffix)) return std::nullopt;
  return lock.parent_path() / path_from_utf8(name.substr(1, name.size() - suffix.size() - 1));
}

std::vector<std::filesystem::path> entries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  // An unreadable folder, or an error midway, yields the entries found so far instead of failing
  // the cleanup.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    found.push_back(it->path());
  return found;
}

} // namespace

std::filesystem::path message_folder_lock(const std::filesystem::path& folder) { return folder / kMessageLockName; }

void remove_render_leftovers(const std::filesystem::path& output_folder, const std::filesystem::path& temp_folder) {
  for (const auto& path : entries(output_folder)) {
    const auto output = output_of_lock(path);
    if (!output) continue;
    auto claim = platform::FileClaim::take(path);
    if (!claim || !*claim) continue;
    // Logs are not removed here: the empty log folder only fills in RenderFiles.
    const RenderFiles files = render_files(*output, {});
    for (const auto* left : {&files.video, &files.sound, &files.partial, &files.parts_list})
      remove_quietly(*left);
    // The lock goes last, so a scan stopped midway leaves it for the next scan to find.
    claim->value().remove_and_release();
  }
  for (const auto& path : entries(temp_folder)) {
    if (!path_utf8(path.filename()).starts_with(kMessageFolderPrefix)) continue;
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) continue;
    auto claim = platform::FileClaim::take(message_folder_lock(path));
    if (!claim || !*claim) continue;
    claim->value().remove_and_release();
    std::filesystem::remove_all(path, error);
  }
}

Result<platform::FileClaim> claim_render_lock(const std::filesystem::path& lock) {
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    auto claim = platform::FileClaim::take(lock);
    if (!claim) return fail(Error("kan niet schrijven in " + path_utf8(lock.parent_path())).with_cause(claim.error()));
    if (*claim) return std::move(**claim);
    // Held by another render of the same output, or removed by a scan in between: look once more.
    std::error_code error;
    // A lock that still exists is held by another render, and a retry would not help; one that
    // vanished was removed by a scan.
    if (std::filesystem::exists(lock, error)) break;
  }
  return fail("er loopt al een render naar " + path_utf8(lock.parent_path()));
}

} // namespace morvelle
