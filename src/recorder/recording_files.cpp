/*
 * Builds the full set of file names for one recording from a folder and a base name, and finds a
 * free set for a timestamp. It probes every name of each numbered candidate and then claims the
 * first free one by creating its video file exclusively. Sidecar paths map back to their set by
 * stem through the same name builder, so a later start gets the exact names the recording used.
 */
#include "recorder/recording_files.hpp"

#include <system_error>

#include "platform/new_file.hpp"

namespace morvelle {

namespace {

constexpr const char* kPrefix = "morvelle_";
// More recordings than this within one second cannot happen; the bound only keeps the search
// finite.
constexpr unsigned kMaxNumber = 10'000;

// Uses symlink_status so that a dangling symlink counts as taken; a path whose status cannot be
// read counts as free.
bool is_taken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// A candidate is free only when all five of these paths are absent, not just the video file.
bool none_exists(const RecordingFiles& files) {
  return !is_taken(files.video_path) && !is_taken(files.audio_path) && !is_taken(files.final_path) &&
         !is_taken(files.sidecar_path) && !is_taken(files.lock_path);
}

RecordingFiles files_of_base(const std::filesystem::path& folder, const std::filesystem::path& base) {
  const auto named = [&](const char* extension) {
    auto path = folder / base;
    path += extension;
    return path;
  };
  return RecordingFiles{named(".video.mp4"),      named(".audio.f32le"), named(".mp4"),  named(".mux.log"),
                        named(kSidecarExtension), named(".partial.mp4"), named(".lock"), named(".join.txt")};
}

} // namespace

RecordingFiles recording_files(const std::filesystem::path& folder, const std::string& ts, unsigned number) {
  std::string base = kPrefix + ts;
  // For example, number 3 gives the base "morvelle_<ts>_3", and number 1 gives "morvelle_<ts>".
  if (number > 1) base += "_" + std::to_string(number);
  return files_of_base(folder, base);
}

RecordingFiles claim_recording_files(const std::filesystem::path& folder, const std::string& ts) {
  for (unsigned number = 1; number < kMaxNumber; ++number) {
    auto files = recording_files(folder, ts, number);
    if (!none_exists(files)) continue;
    const auto created = platform::create_new_file(files.video_path);
    // Any other outcome, failure included, returns these names; the encoder then meets the same
    // trouble.
    if (created == platform::Creation::Taken) continue; // another recording claimed it just now
    return files;
  }
  // Reached only when numbers 1 to 9999 were all skipped; these names are neither checked nor
  // claimed.
  return recording_files(folder, ts, kMaxNumber);
}

std::optional<RecordingFiles> recording_files_of_sidecar(const std::filesystem::path& sidecar_path) {
  if (sidecar_path.extension() != kSidecarExtension || sidecar_path.stem().empty()) return std::nullopt;
  // The stem already includes the prefix and any "_N", so this rebuilds the names recording_files
  // gave.
  return files_of_base(sidecar_path.parent_path(), sidecar_path.stem());
}

} // namespace morvelle
