#include "common/console.hpp"

#include <atomic>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "common/session_log.hpp"

namespace morvelle {

namespace {

std::atomic<SessionLog*> g_session_log{nullptr};

void put(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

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
  put(stream, line);
  if (SessionLog* log = g_session_log.load(std::memory_order_acquire)) {
    if (auto written = log->write(line); !written)
      put(stderr, std::string(kSessionLogOff) + written.error().to_string() + "\n");
  }
}

} // namespace

void print_line(std::string_view text) { write(stdout, text, true); }
void print_error_line(std::string_view text) { write(stderr, text, true); }
void print_error_raw(std::string_view text) { write(stderr, text, false); }

void copy_console_to(std::unique_ptr<SessionLog> log) {
  // Never freed: a thread may print while the process ends.
  g_session_log.store(log.release(), std::memory_order_release);
}

} // namespace morvelle
