// Encodes like a working encoder; its mux reports success but leaves the sound out.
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
  case fake::Use::Mux: fake::write_muxed(args, false); return 0;
  }
  return 0;
}
