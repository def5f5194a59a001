#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace morvelle {

// A song's sound decoded to raw interleaved f32 at the render's rate and channel count.
struct DecodedSong {
  std::filesystem::path raw_path;
  std::uint64_t sample_frames = 0;
};

// The arguments (after the program) that decode the first sound stream of `song` into `raw_path`.
std::vector<std::string> decode_arguments(const std::filesystem::path& song, const std::filesystem::path& raw_path);

// What the decoder's messages say about a run that failed: the song has no sound stream.
bool log_says_no_sound(const std::string& log);
// The line of ffmpeg's messages that says why it failed: one that names a full disk (often followed
// by lines about what then failed), else the last non-empty one.
std::string log_reason(const std::string& log);
// Whether the messages tell of a full disk.
bool log_says_disk_full(const std::string& log);

// The length the decoder's messages give for the input ("Duration: 00:01:02.50"); none when they
// give none or "N/A".
std::optional<double> duration_in_log(const std::string& log);
// Asks the decoder for the length of `song` without decoding it, its messages into `log_path`.
// None when it does not tell; the decode then finds out what the song holds.
std::optional<double> probe_song_seconds(const std::filesystem::path& ffmpeg, const std::filesystem::path& song,
                                         const std::filesystem::path& log_path);

// Whether the messages say the song's channels cannot be mixed down to the render's.
bool log_says_no_downmix(const std::string& log);

// Decodes `song` with the encoder program into `raw_path`, its messages into `log_path`. Fails
// with a Dutch line naming the song when it cannot be read, has no sound or no length; the raw
// file is then removed. `cancelled`, when given, is asked a few times a second while the decoder
// runs: true ends it and fails with kDecodeCancelledText.
Result<DecodedSong> decode_song(const std::filesystem::path& ffmpeg, const std::filesystem::path& song,
                                const std::filesystem::path& raw_path, const std::filesystem::path& log_path,
                                const std::function<bool()>& cancelled = {});
inline constexpr const char* kDecodeCancelledText = "decoderen afgebroken";

// Reads a decoded song's values in order. Move-only.
class RawSoundReader {
public:
  static Result<RawSoundReader> open(const std::filesystem::path& raw_path);
  RawSoundReader(RawSoundReader&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  RawSoundReader& operator=(RawSoundReader&& other) noexcept;
  RawSoundReader(const RawSoundReader&) = delete;
  RawSoundReader& operator=(const RawSoundReader&) = delete;
  ~RawSoundReader();

  // Fills `into` from where the last read ended; fewer values only at the end of the file.
  Result<std::size_t> read(std::span<float> into);

private:
  explicit RawSoundReader(std::FILE* file) : file_(file) {}
  std::FILE* file_ = nullptr;
};

} // namespace morvelle
