#include "common/console.hpp"

#include <cstdio>
#include <string>

namespace morvelle {

namespace {
void write(std::FILE* stream, std::string_view text, bool newline) {
  // One write per line, so that lines from two threads never interleave.
  std::string line(text);
  if (newline) line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}
} // namespace

void print_line(std::string_view text) { write(stdout, text, true); }
void print_error_line(std::string_view text) { write(stderr, text, true); }
void print_error_raw(std::string_view text) { write(stderr, text, false); }

} // namespace morvelle
