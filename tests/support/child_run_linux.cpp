/*
 * Runs test programs as forked children. Each child gets its own process group, reads standard
 * input from /dev/null, and writes stdout and stderr to files in a fresh temporary directory.
 * BackgroundChild owns that directory and the pid. running() reaps the child without blocking and
 * stores its status, and reaped_ keeps the other members from waiting on it twice. run_child waits
 * for the child, kills it on time-out, and reads both files before the destructor kills what
 * remains and deletes the directory.
 */
#include "support/child_run.hpp"

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace morvelle::test {

namespace {

int start(const std::filesystem::path& program, const std::vector<std::string>& args, const EnvChanges& env,
          const std::optional<std::filesystem::path>& cwd, const std::filesystem::path& out,
          const std::filesystem::path& err) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Both the child and the parent call setpgid, so the group exists whichever side runs first.
    // This lets kill(-pid) also reach any processes the program starts.
    setpgid(0, 0);
    const int in_fd = open("/dev/null", O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (const auto& [name, value] : env) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    // A failed chdir exits with 126 and a failed exec with 127, both before the program runs.
    if (cwd && chdir(cwd->c_str()) != 0) _exit(126);
    // argv[0] is the program path. The strings in storage stay alive while argv points into them,
    // up to the exec.
    std::vector<std::string> storage{program.string()};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage)
      argv.push_back(s.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  setpgid(pid, pid);
  return pid;
}

std::filesystem::path make_dir() {
  // mkdtemp rewrites the trailing XXXXXX in place, so pattern becomes the path of the directory it
  // created.
  std::string pattern = (std::filesystem::temp_directory_path() / "morvelle-child-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

} // namespace

ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args, const EnvChanges& env,
                      std::chrono::seconds timeout, const std::optional<std::filesystem::path>& cwd) {
  BackgroundChild child(program, args, env, cwd);
  ChildResult result;
  auto code = child.wait_for(timeout);
  // A nullopt code also comes back for a child that died from a signal, so the child counts as
  // timed out only if it is still running.
  if (!code && child.running()) {
    result.timed_out = true;
    child.kill_now();
  }
  result.exit_code = code.value_or(-1);
  result.out = child.out();
  result.err = child.err();
  return result;
}

BackgroundChild::BackgroundChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const EnvChanges& env, const std::optional<std::filesystem::path>& cwd)
    : dir_(make_dir()) {
  pid_ = start(program, args, env, cwd, dir_ / "out", dir_ / "err");
}

BackgroundChild::~BackgroundChild() {
  kill_now();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool BackgroundChild::running() {
  if (reaped_) return false;
  // Only a result equal to pid_ marks the child reaped; any other result leaves it counted as
  // running.
  const pid_t r = waitpid(pid_, &status_, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    return false;
  }
  return true;
}

std::optional<int> BackgroundChild::wait_for(std::chrono::milliseconds timeout) {
  eventually([&] { return !running(); }, timeout);
  if (!reaped_) return std::nullopt;
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  return std::nullopt;
}

void BackgroundChild::kill_now() {
  // The whole group is killed first and then the pid itself. The blocking waitpid then reaps the
  // child, so reaped_ is true afterwards.
  if (reaped_ || pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  reaped_ = true;
}

// SIGTERM goes to the child alone, not its group. kill_now then removes whatever is left, group
// included.
void BackgroundChild::terminate(std::chrono::milliseconds grace) {
  if (reaped_ || pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  eventually([&] { return !running(); }, grace);
  kill_now();
}

// The file is read again on every call, so while the child runs this returns its output so far.
std::string BackgroundChild::out() const { return read_file(dir_ / "out"); }
std::string BackgroundChild::err() const { return read_file(dir_ / "err"); }

// Every 50 ms poll rereads the whole output file.
bool BackgroundChild::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
  return eventually([&] { return out().find(text) != std::string::npos; }, timeout);
}

} // namespace morvelle::test
