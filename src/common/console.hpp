#pragma once

#include <string_view>

namespace morvelle {

// One status line on standard output / one problem line on standard error, each ending in a line
// feed and flushed at once so that a reader on a pipe sees it when it happens. Safe from any
// thread: a line is written whole.
void print_line(std::string_view text);
void print_error_line(std::string_view text);
// Raw text on standard error, flushed.
void print_error_raw(std::string_view text);

} // namespace morvelle
