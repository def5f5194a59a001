#pragma once

// Shared by the fake encoder programs: they stand in for the encoder program in its three uses
// (test encode, capture encoder, mux) and leave what they received where a test can read it.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace fake {

#ifdef _WIN32
// Raw bytes on standard input and error, as elsewhere (text mode would end input at a 0x1A byte).
inline const bool binary_streams = [] {
  _setmode(0, _O_BINARY);
  _setmode(2, _O_BINARY);
  return true;
}();
#endif

enum class Use { Probe, Encode, Mux };

inline std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

inline Use use_of(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-c:v" && args[i + 1] == "copy") return Use::Mux;
  if (!args.empty() && args.back() == "-") return Use::Probe;
  return Use::Encode;
}

// Reads standard input to its end; after every read the running total goes to `progress` (when
// given), so a test can wait for bytes to have arrived.
inline std::size_t read_all_input(const std::string& progress = {}) {
  std::vector<char> buffer(1 << 16);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
    if (!progress.empty()) std::ofstream(progress, std::ios::trunc) << total;
  }
  return total;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The capture encoder's output: how many bytes came in and the arguments, one a line.
inline void write_video(const std::vector<std::string>& args, std::size_t bytes) {
  std::ofstream out(args.back(), std::ios::binary | std::ios::trunc);
  out << "bytes=" << bytes << "\n";
  for (const auto& arg : args)
    out << "arg=" << arg << "\n";
}

// The mux's output: its own arguments, then the video file it was given.
inline void write_muxed(const std::vector<std::string>& args) {
  std::string video;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-i") {
      video = args[i + 1];
      break;
    }
  std::ofstream out(args.back(), std::ios::binary | std::ios::trunc);
  out << "muxed\n";
  for (const auto& arg : args)
    out << "mux-arg=" << arg << "\n";
  out << slurp(video);
}

} // namespace fake
