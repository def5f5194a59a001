#include "common/console.hpp"

#include <cstdio>

namespace morvelle {

namespace {
void write(std::FILE* stream, std::string_view text, bool newline) {
  std::fwrite(text.data(), 1, text.size(), stream);
  if (newline) std::fputc('\n', stream);
  std::fflush(stream);
}
} // namespace

void print_line(std::string_view text) { write(stdout, text, true); }
void print_error_line(std::string_view text) { write(stderr, text, true); }
void print_error_raw(std::string_view text) { write(stderr, text, false); }

} // namespace morvelle
