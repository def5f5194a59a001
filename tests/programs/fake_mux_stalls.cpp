// Encodes like a working encoder, but its mux reports a first bit of progress and then makes no
// more: it neither writes nor ends until it is killed (or after minutes).
#include "fake_encoder.hpp"

int main(int argc, char** argv) {
  const auto args = fake::arguments(argc, argv);
  switch (fake::use_of(args)) {
  case fake::Use::Probe: fake::read_all_input(); return 0;
  case fake::Use::Encode: {
    const std::size_t bytes = fake::read_all_input(args.back() + ".bytes");
    fake::write_video(args, bytes);
    return 0;
  }
  case fake::Use::Mux:
    std::fputs("frame=1\nout_time_us=16000\nprogress=continue\n", stderr);
    std::fflush(stderr);
    std::ofstream(args.back(), std::ios::binary | std::ios::trunc) << "partial";
    fake::hang(args.back() + ".gave-up");
    return 0;
  }
  return 0;
}
