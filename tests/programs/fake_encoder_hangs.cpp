// An encoder that stops working during the recording: it encodes its first frames into a playable
// file, then neither reads nor ends until it is killed (see fake::hang). Its mux works.
#include "fake_encoder.hpp"

namespace {
constexpr std::uint64_t kFramesBeforeHanging = 3;
} // namespace

int main(int argc, char** argv) {
  const auto args = fake::arguments(argc, argv);
  switch (fake::use_of(args)) {
  case fake::Use::Probe: fake::read_all_input(); return 0;
  case fake::Use::Encode: {
    const std::size_t bytes = fake::read_input_up_to(kFramesBeforeHanging * fake::frame_bytes(args));
    fake::write_video(args, bytes);
    fake::hang(args.back() + ".gave-up");
    return 0;
  }
  case fake::Use::Mux: fake::write_muxed(args); return 0;
  }
  return 0;
}
