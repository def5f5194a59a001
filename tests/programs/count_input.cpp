// Reads its standard input to the end and prints how many bytes came.
#include <cstdio>
#include <unistd.h>

int main() {
  char buffer[4096];
  unsigned long total = 0;
  for (;;) {
    const auto n = ::read(0, buffer, sizeof(buffer));
    if (n <= 0) break;
    total += static_cast<unsigned long>(n);
  }
  std::printf("%lu\n", total);
  return 0;
}
