#include "common/console.hpp"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace morvelle {

namespace {

void write(std::FILE* stream, std::string_view text, bool newline) {
#ifdef _WIN32
  // Lines end in a bare line feed here too: the C runtime's text mode would add a carriage return
  // before each one. A stream that is not there (a windowed program started from Explorer)
  // refuses, which is harmless.
  static const bool binary = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
  }();
  (void)binary;
#endif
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
