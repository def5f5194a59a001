#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvelle {

inline constexpr const char* kProductName = "Morvelle";
inline constexpr const char* kStartupLogFile = "startup-error.log";
inline constexpr const char* kLogTimeFormat = "%Y-%m-%d %H:%M:%S";
inline constexpr const char* kErrorBoxHeading = "Morvelle kon niet starten.";
inline constexpr const char* kPanicPrefix = "Panic: ";
inline constexpr const char* kUnknownPanic = "Onbekende paniek tijdens opstarten";

// The log entry: "[" + time + "]", line feed, message, line feed.
std::string startup_log_entry(const std::string& timestamp, const std::string& message);

// The error box text, with the "Log: " part only when there is a log path.
std::string error_box_text(const std::string& message, const std::optional<std::filesystem::path>& log_path);

// What a report wrote and will show.
struct StartupErrorRecord {
  std::string entry;
  std::optional<std::filesystem::path> log_path;
  std::string box_text;
};

// Writes the log file below `app_data` (replacing any earlier entry; failures are ignored) and
// returns what the report shows.
StartupErrorRecord write_startup_error(const std::string& message,
                                       const std::optional<std::filesystem::path>& app_data);

// The program's one fatal-error reporter: log file, modal error box, standard-error echo.
// Event-loop thread only; blocks until the box is dismissed. Never fails.
void report_startup_error(const std::string& message);

} // namespace morvelle
