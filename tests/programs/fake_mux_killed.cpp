// Encodes like a working encoder; its mux writes the start of a file and is killed.
#include "fake_encoder.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

int main(int argc, char** argv) {
  const auto args = fake::arguments(argc, argv);
  switch (fake::use_of(args)) {
  case fake::Use::Probe: fake::read_all_input(); return 0;
  case fake::Use::Encode: {
    const std::size_t bytes = fake::read_all_input(args.back() + ".bytes");
    fake::write_video(args, bytes);
    return 0;
  }
  case fake::Use::Mux: std::ofstream(args.back(), std::ios::binary | std::ios::trunc) << fake_mp4::ftyp();
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 9);
#else
    std::raise(SIGKILL);
#endif
    return 0;
  }
  return 0;
}
