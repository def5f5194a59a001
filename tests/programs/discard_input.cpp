// Reads its standard input to the end and throws it away: the fastest possible encoder.
#include <unistd.h>

#include <vector>

int main() {
  std::vector<char> buffer(1 << 20);
  while (::read(STDIN_FILENO, buffer.data(), buffer.size()) > 0) {
  }
  return 0;
}
