// An encoder program started through a wrapper: the wrapper runs fake_encoder_hangs (beside it)
// with the same arguments and input, and waits for it. Ending the wrapper alone leaves the
// encoder holding the pipe.
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  const std::filesystem::path self(argv[0]);
#ifdef _WIN32
  std::string command = "\"\"" + (self.parent_path() / "fake_encoder_hangs.exe").string() + "\"";
#else
  std::string command = "exec '" + (self.parent_path() / "fake_encoder_hangs").string() + "'";
#endif
  // The tests' arguments hold no quotes or spaces of their own.
  for (int i = 1; i < argc; ++i)
    command += std::string(" ") + argv[i];
#ifdef _WIN32
  command += "\"";
#endif
  const int status = std::system(command.c_str());
  return status == 0 ? 0 : 1;
}
