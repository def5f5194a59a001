// An encoder that never reads its input. It ends, still without reading, once a file named like
// its output plus ".release" appears, so the test decides when the stall is over.
#include "fake_encoder.hpp"

int main(int argc, char** argv) {
  const auto args = fake::arguments(argc, argv);
  if (args.empty()) return 2;
  const std::filesystem::path release = args.back() + ".release";
  // A test that never releases it must not leave this process behind for long.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}
