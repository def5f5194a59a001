// An encoder that dies during the recording: it encodes its first frames into a playable file,
// then exits with status 1 without reading any more. Its mux works.
#include "fake_encoder.hpp"

namespace {
constexpr std::uint64_t kFramesBeforeDying = 3;
constexpr int kDyingStatus = 1;
} // namespace

int main(int argc, char** argv) {
  const auto args = fake::arguments(argc, argv);
  switch (fake::use_of(args)) {
  case fake::Use::Probe: fake::read_all_input(); return 0;
  case fake::Use::Encode: {
    const std::size_t bytes = fake::read_input_up_to(kFramesBeforeDying * fake::frame_bytes(args));
    fake::write_video(args, bytes);
    return kDyingStatus;
  }
  case fake::Use::Mux: fake::write_muxed(args); return 0;
  }
  return 0;
}
