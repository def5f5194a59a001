/*
 * Builds a fatal startup report, writes it as the sole entry of a log file under the application
 * data folder, then shows it in an error box and echoes it to standard error. write_startup_error
 * does the file work and returns the entry, path and box text; report_startup_error supplies the
 * platform's data folder and swallows any exception.
 */
#include "app/startup_error.hpp"

#include <fstream>
#include <system_error>

#include "common/console.hpp"
#include "common/local_time.hpp"
#include "common/path_text.hpp"
#include "platform/env.hpp"
#include "platform/error_box.hpp"

namespace morvelle {

std::string startup_log_entry(const std::string& timestamp, const std::string& message) {
  // For timestamp "T" and message "boom" this yields "[T]\nboom\n".
  return "[" + timestamp + "]\n" + message + "\n";
}

std::string error_box_text(const std::string& message, const std::optional<std::filesystem::path>& log_path) {
  std::string text = std::string(kErrorBoxHeading) + "\n\n" + message;
  // Without a data folder the box carries only the heading and the message.
  if (log_path) text += "\n\nLog: " + path_utf8(*log_path);
  return text;
}

StartupErrorRecord write_startup_error(const std::string& message,
                                       const std::optional<std::filesystem::path>& app_data) {
  StartupErrorRecord record;
  record.entry = startup_log_entry(format_local_now(kLogTimeFormat), message);
  if (app_data) {
    const auto folder = *app_data / kProductName;
    record.log_path = folder / kStartupLogFile;
    std::error_code ec;
    // The error code is ignored, so a folder that cannot be made shows up only as a failed open
    // below, which skips the write; the box still names the path.
    std::filesystem::create_directories(folder, ec);
    std::ofstream file(*record.log_path, std::ios::binary | std::ios::trunc);
    if (file) file.write(record.entry.data(), static_cast<std::streamsize>(record.entry.size()));
  }
  record.box_text = error_box_text(message, record.log_path);
  return record;
}

void report_startup_error(const std::string& message) {
  try {
    const auto record = write_startup_error(message, platform::app_data_dir());
    platform::show_error_box(kProductName, record.box_text);
    print_error_raw(record.entry + "\n");
  } catch (...) {
    // The reporter itself never fails.
  }
}

} // namespace morvelle
