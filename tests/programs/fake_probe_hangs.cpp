// An encoder program whose test encode never reads its frame and never ends on its own (a driver
// that hangs while the encoder opens); encoding and muxing work.
#include "fake_encoder.hpp"

int main(int argc, char** argv) {
  const auto args = fake::arguments(argc, argv);
  switch (fake::use_of(args)) {
  case fake::Use::Probe:
    fake::hang((std::filesystem::temp_directory_path() / "fake_probe_hangs.gave-up").string());
    return 0;
  case fake::Use::Encode: {
    const std::size_t bytes = fake::read_all_input(args.back() + ".bytes");
    fake::write_video(args, bytes);
    return 0;
  }
  case fake::Use::Mux: fake::write_muxed(args); return 0;
  }
  return 0;
}
