// Captures the system's sound into a tap file, as the program does while it records, until a
// stop file appears: a capture the tests can stop and continue as a whole process. Prints
// "tap gestart" once the tap runs.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "audio/loopback_capture.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: capture_tap <tap file> <stop file>\n");
    return 2;
  }
  auto capture = morvelle::LoopbackCapture::open();
  if (!capture) {
    std::fprintf(stderr, "%s\n", capture.error().to_string().c_str());
    return 1;
  }
  while ((*capture)->sample_rate() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (auto tap = (*capture)->start_tap(argv[1]); !tap) {
    std::fprintf(stderr, "%s\n", tap.error().to_string().c_str());
    return 1;
  }
  std::printf("tap gestart\n");
  std::fflush(stdout);
  while (!std::filesystem::exists(argv[2])) {
    (void)(*capture)->sample_features();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  (*capture)->stop_tap();
  return 0;
}
