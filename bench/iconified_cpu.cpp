// CPU time the program uses over 5 s with its window iconified, against the same 5 s with the
// window in view, in the same run: the real program on a private X server with a window manager
// (openbox), drawing with lavapipe. The iconified window should leave the program waiting.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kMeasured = 5s;
// The program's window shows its first frames before the visible case is measured, and the frames
// lavapipe still draws when the window iconifies are done before the iconified case is.
constexpr auto kSettle = 10s;
constexpr auto kPoll = 100ms;
constexpr auto kStartTimeout = 120s;

// A child started with fork/exec in a group of its own, ended with its group.
class Child {
public:
  Child(const std::vector<std::string>& args, const fs::path& out, const std::vector<std::string>& env = {}) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      for (const auto& assignment : env)
        putenv(const_cast<char*>(assignment.c_str()));
      std::freopen(out.c_str(), "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      std::vector<char*> argv;
      for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Child() { stop(SIGKILL); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  int pid() const { return pid_; }
  void stop(int signal_number) {
    if (pid_ <= 0) return;
    kill(-pid_, signal_number);
    kill(pid_, signal_number);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
};

std::string read_all(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
      out += buffer;
    pclose(pipe);
  }
  return out;
}

template <typename Pred> bool wait_for(Pred done, std::chrono::steady_clock::duration timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

// User plus system CPU seconds of a process so far.
double cpu_seconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15; ++i) {
    rest >> field;
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpu_over(int pid, std::chrono::seconds span) {
  const double before = cpu_seconds(pid);
  std::this_thread::sleep_for(span);
  return cpu_seconds(pid) - before;
}

int fail(const char* what) {
  std::fprintf(stderr, "iconified_cpu: %s\n", what);
  return 1;
}

} // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("morvelle-bench-" + std::to_string(getpid()));
  fs::create_directories(dir / "home");
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};

  Child xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1600x900x24", "-nolisten", "tcp"}, dir / "xvfb.out");
  std::string number;
  if (!wait_for(
          [&] {
            number = read_all(dir / "xvfb.out");
            return number.find('\n') != std::string::npos;
          },
          kStartTimeout))
    return fail("Xvfb did not start");
  const std::string display = "DISPLAY=:" + number.substr(0, number.find('\n'));
  const std::vector<std::string> env{display, "HOME=" + (dir / "home").string(),
                                     "XDG_CONFIG_HOME=" + (dir / "config").string()};
  putenv(const_cast<char*>(display.c_str()));
  Child manager({"openbox"}, dir / "openbox.out", env);
  Child program({(fs::path(MORVELLE_BINARY_DIR) / "morvelle").string()}, dir / "program.out", env);

  std::string window;
  if (!wait_for(
          [&] {
            window = run("xdotool search --onlyvisible --name '^Morvelle$' 2>/dev/null");
            return !window.empty();
          },
          kStartTimeout))
    return fail("no window");
  window = window.substr(0, window.find('\n'));
  std::this_thread::sleep_for(kSettle);

  const double visible = cpu_over(program.pid(), kMeasured);
  run("xdotool windowminimize " + window);
  if (!wait_for([&] { return run("xprop -id " + window + " WM_STATE").find("Iconic") != std::string::npos; },
                kStartTimeout))
    return fail("the window did not iconify");
  std::this_thread::sleep_for(kSettle);
  const double iconified = cpu_over(program.pid(), kMeasured);

  program.stop(SIGTERM);
  std::printf("%-28s %12s %8s\n", "case", "cpu_seconds", "ratio");
  std::printf("%-28s %12.3f %8.3f\n", "visible (baseline)", visible, 1.0);
  std::printf("%-28s %12.3f %8.4f\n", "iconified", iconified, visible > 0 ? iconified / visible : 0.0);
  return 0;
}
