#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace morvelle {

// Largest size of one log file; past it the file becomes the previous one and a new one starts.
inline constexpr std::uintmax_t kSessionLogCap = 1024 * 1024;
// Begins the line on standard error that tells why the log is not written (followed by the cause).
inline constexpr std::string_view kSessionLogOff = "Sessielog uitgeschakeld - ";

// The file beside the console that keeps what the program said, for a program started without a
// terminal. Each session starts a new file and keeps the one before as `<name>.1.log`; a file that
// reaches the cap is moved there too, so the newest lines are always kept and neither file grows
// past the cap. A file that cannot be moved aside (on Windows: another copy of the program writes
// it) is kept: this copy appends to it, each of its lines marked "[proces <id>]" after the stamp.
// Safe from any thread: a piece of text is written whole.
class SessionLog {
public:
  // The text that begins each line (the local time).
  using StampFn = std::function<std::string()>;

  // Creates the folder, moves an earlier session's log aside and opens a new one.
  static Result<std::unique_ptr<SessionLog>> open(std::filesystem::path path, std::uintmax_t cap = kSessionLogCap,
                                                  StampFn stamp = {});
  ~SessionLog();
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  // Appends `text` (lines ending in a line feed; the last may be unfinished), each line but an
  // empty one begun with the stamp. The first failure to write is returned and closes the log:
  // nothing more is written.
  Status write(std::string_view text);

  // Where the previous file of `path` is kept: morvelle.log -> morvelle.1.log.
  static std::filesystem::path previous_path(const std::filesystem::path& path);

private:
  SessionLog(std::filesystem::path path, std::uintmax_t cap, StampFn stamp);
  Status start_file();
  Status append(std::string_view bytes);
  Error write_error(int errno_value) const;

  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  const std::filesystem::path path_;
  const std::uintmax_t cap_;
  const StampFn stamp_;
  std::mutex mutex_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::uintmax_t size_ = 0;
  bool at_line_start_ = true;
  std::string marker_; // follows the stamp on each line once the file was found shared
};

} // namespace morvelle
