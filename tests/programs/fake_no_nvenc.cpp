// An encoder program without a usable h264_nvenc: its test encode fails the way ffmpeg's does on
// a machine without an NVIDIA driver; encoding and muxing work.
#include "fake_encoder.hpp"

int main(int argc, char** argv) {
  const auto args = fake::arguments(argc, argv);
  switch (fake::use_of(args)) {
  case fake::Use::Probe:
    fake::read_all_input();
    std::fputs("Cannot load libcuda.so.1\nCould not open encoder before EOF\n", stderr);
    return 1;
  case fake::Use::Encode: {
    const std::size_t bytes = fake::read_all_input(args.back() + ".bytes");
    fake::write_video(args, bytes);
    return 0;
  }
  case fake::Use::Mux: fake::write_muxed(args); return 0;
  }
  return 0;
}
