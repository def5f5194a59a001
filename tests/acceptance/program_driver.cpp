/*
 * Owns the program as a BackgroundChild whose pid also serves as its process group id, and drives
 * it with xdotool against the window id that find_window stores. key and point_at target window_,
 * so they need find_window to have run first. Every wait goes through wait_until, which runs the
 * tick on each 50 ms poll and stops early once the program has ended. group_processes scans /proc
 * and also remembers the groups led by the program's direct children. For that reason it is called
 * before any signal or kill, while those children still list the program as their parent, and the
 * destructor uses the remembered groups to kill whatever is left over.
 */
#include "program_driver.hpp"

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace morvelle::test {

namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 50ms;
constexpr auto kToolTimeout = 30s;

// Only the exit status counts here; xdotool's output is discarded.
bool run_tool(const std::vector<std::string>& args) {
  return run_child("xdotool", args, {}, kToolTimeout).exit_code == 0;
}

} // namespace

ProgramDriver::ProgramDriver(const std::filesystem::path& program, const EnvChanges& env,
                             const std::filesystem::path& cwd, std::function<void()> tick,
                             const std::vector<std::string>& args)
    : child_(program, args, env, cwd), group_(child_.pid()), tick_(std::move(tick)) {}

ProgramDriver::~ProgramDriver() {
  // The child's own kill covers the group only while it is unreaped; leftovers of a program that
  // already ended (an encoder it did not wait for) are ended here.
  (void)group_processes(); // notes the groups the children lead while they are the program's
  child_.kill_now();
  // group_ stays positive here: with -1 or 0, the value -group_ would address init or the test's
  // own process group.
  if (group_ > 0 && !group_processes().empty()) {
    ::kill(-group_, SIGKILL);
    for (const int group : child_groups_)
      ::kill(-group, SIGKILL);
  }
}

bool ProgramDriver::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The tick runs before the check, and the check runs before the deadline and liveness test. So
    // done is tried at least once, even with a zero timeout or a program that has already ended.
    if (tick_) tick_();
    if (done()) return true;
    // A program that has ended answers nothing more.
    if (std::chrono::steady_clock::now() >= end || !child_.running()) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string ProgramDriver::find_window(std::chrono::milliseconds timeout) {
  wait_until(
      [&] {
        const std::string found =
            run_child("xdotool", {"search", "--onlyvisible", "--name", "^Morvelle$"}, {}, kToolTimeout).out;
        // Only the first matching window is kept. An empty search result leaves window_ empty, and
        // the polling continues.
        window_ = found.substr(0, found.find('\n'));
        return !window_.empty();
      },
      timeout);
  return window_;
}

bool ProgramDriver::key(const std::string& name) { return run_tool({"key", "--window", window_, name}); }

// The pointer is moved inside the window first; if that move fails, no click is sent.
bool ProgramDriver::click(int x, int y) { return point_at(x, y) && run_tool({"click", "1"}); }

bool ProgramDriver::point_at(int x, int y) {
  return run_tool({"mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
}

std::vector<std::string> ProgramDriver::out_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(child_.out());
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::optional<std::size_t> ProgramDriver::line_starting(const std::string& prefix, std::size_t from) const {
  const auto lines = out_lines();
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].starts_with(prefix)) return i;
  return std::nullopt;
}

// found holds the result of the last poll, which is nullopt if the timeout passed or the program
// ended without printing the line.
std::optional<std::size_t> ProgramDriver::wait_for_line(const std::string& prefix, std::size_t from,
                                                        std::chrono::milliseconds timeout) {
  std::optional<std::size_t> found;
  wait_until(
      [&] {
        found = line_starting(prefix, from);
        return found.has_value();
      },
      timeout);
  return found;
}

std::optional<int> ProgramDriver::wait_for_exit(std::chrono::milliseconds timeout) {
  wait_until([&] { return !child_.running(); }, timeout);
  // Asks for the exit status without waiting any longer, after the poll above has seen the program
  // end or the timeout has passed.
  return child_.wait_for(0ms);
}

void ProgramDriver::crash() {
  (void)group_processes();
  ::kill(child_.pid(), SIGKILL);
  (void)child_.wait_for(kToolTimeout);
}

// A negative pid sends the signal to every member of the group, which is how a terminal's Ctrl-C
// reaches all of them.
void ProgramDriver::send_signal(int signal_number, bool whole_group) {
  (void)group_processes();
  ::kill(whole_group ? -group_ : child_.pid(), signal_number);
}

std::vector<std::string> ProgramDriver::group_processes() const {
  struct Process {
    std::string text;
    int ppid = 0, pgrp = 0;
    char state = 0;
  };
  std::vector<Process> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the numeric entries of /proc are processes. A process that ends between the listing and
    // the read has no stat line left and is skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) continue;
    // "pid (comm) state ppid pgrp ..."; comm may hold spaces and parentheses.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    int ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    all.push_back({name + " " + stat.substr(open + 1, close - open - 1), ppid, pgrp, state});
  }
  for (const auto& process : all)
    if (process.ppid == child_.pid() && process.pgrp != group_) child_groups_.insert(process.pgrp);
  std::vector<std::string> found;
  for (const auto& process : all)
    if ((process.pgrp == group_ || child_groups_.contains(process.pgrp)) && process.state != 'Z')
      found.push_back(process.text);
  return found;
}

std::string ProgramDriver::transcript() const {
  // The transcript begins with a newline, so it starts on a line of its own after an assertion's
  // message.
  return "\n--- standard output ---\n" + child_.out() + "--- standard error ---\n" + child_.err();
}

} // namespace morvelle::test
