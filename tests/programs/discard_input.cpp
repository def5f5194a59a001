// Reads its standard input to the end and throws it away: the fastest possible encoder.
#include <unistd.h>

#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main() {
#ifdef _WIN32
  _setmode(0, _O_BINARY); // text mode would end input at a 0x1A byte
#endif
  std::vector<char> buffer(1 << 20);
  while (::read(STDIN_FILENO, buffer.data(), buffer.size()) > 0) {
  }
  return 0;
}
