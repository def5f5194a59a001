#pragma once

#include <memory>
#include <string_view>

namespace morvelle {

class SessionLog;

// One status line on standard output / one problem line on standard error, each ending in a line
// feed and flushed at once so that a reader on a pipe sees it when it happens. Safe from any
// thread: a line is written whole.
void print_line(std::string_view text);
void print_error_line(std::string_view text);
// Raw text on standard error, flushed.
void print_error_raw(std::string_view text);

// From now on everything printed is copied to `log` as well. Once per process: the log stays open
// until the process ends, since any thread may print until then. When the log fails, standard
// error says so once and the console goes on alone.
void copy_console_to(std::unique_ptr<SessionLog> log);

} // namespace morvelle
