#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvelle {

inline constexpr const char* kTimestampPattern = "%Y-%m-%d_%H-%M-%S";

// The files of one recording, all in the recordings folder.
struct RecordingFiles {
  std::filesystem::path video_path;     // written by the encoder
  std::filesystem::path audio_path;     // written by the audio tap
  std::filesystem::path final_path;     // the result
  std::filesystem::path log_path;       // the mux's messages
  std::filesystem::path sidecar_path;   // what a later start needs to finish the recording
  std::filesystem::path partial_path;   // the mux writes here; renamed to the result once complete
  std::filesystem::path lock_path;      // held by whoever works on the set: its recording or a recovery
  std::filesystem::path join_note_path; // after a failed join: what joining the kept sound needs

  bool operator==(const RecordingFiles&) const = default;
};

// The names for timestamp `ts`; `number` 1 is the plain name, 2 and up add "_2", "_3", ...
RecordingFiles recording_files(const std::filesystem::path& folder, const std::string& ts, unsigned number = 1);

// The names of the set whose sidecar is `sidecar_path`; none when that is no sidecar's name.
inline constexpr const char* kSidecarExtension = ".recording";
std::optional<RecordingFiles> recording_files_of_sidecar(const std::filesystem::path& sidecar_path);

// Picks the first set of names whose video, audio and final files do not exist yet and claims it
// by creating the (empty) video file exclusively, so that a recording started right after this
// one, whose encoder has not written anything yet, still gets names of its own. The encoder
// overwrites the empty file. When the folder refuses the file for another reason, the names are
// returned unclaimed and the encoder meets the same trouble.
RecordingFiles claim_recording_files(const std::filesystem::path& folder, const std::string& ts);

} // namespace morvelle
