/*
 * Starts and manages child processes on Linux with posix_spawn, with small owners for descriptors
 * and spawn settings. spawn points the child's standard input at a pipe or /dev/null and its
 * outputs at /dev/null, a file or this program's own. It closes every other descriptor in the
 * child and returns a ChildProcess, plus a non-blocking PipeWriter when a pipe was asked for. A
 * PipeWriter waits in poll on both the pipe and a shared eventfd, so PipeCancel::cancel from
 * another thread ends a blocked write. ChildProcess reaps with waitpid; destroying or overwriting
 * an unreaped one blocks until the child ends.
 */
#include "platform/process.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The current environment, passed unchanged to every child.
extern char** environ;

namespace morvelle::platform {

namespace {

// Closes a descriptor on scope exit unless released.
class FdGuard {
public:
  explicit FdGuard(int fd = -1) : fd_(fd) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Hands ownership to the caller; the destructor then closes nothing.
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

// Owns posix_spawn_file_actions_t.
class FileActions {
public:
  // Records whether init succeeded, so destroy runs only on an initialised object and spawn can
  // report ENOMEM instead.
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// Owns posix_spawnattr_t.
class SpawnAttributes {
public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attributes_);
  }
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attributes_; }

private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

// Inherit returns -1 as "no redirection"; for the other kinds -1 means open failed with errno set.
// O_CLOEXEC does not reach the child, since dup2 clears it on the copy.
int open_target(const OutputTarget& target) {
  switch (target.kind) {
  case OutputTarget::Kind::Null: return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  case OutputTarget::Kind::File:
    return ::open(target.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  case OutputTarget::Kind::Inherit: return -1;
  }
  return -1;
}

ExitStatus exit_status_of(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// How often a bounded wait looks whether the child has ended.
constexpr auto kChildPollInterval = std::chrono::milliseconds(10);

} // namespace

// The cancel is an event descriptor that a waiting write polls beside the pipe.
struct PipeCancel::State {
  std::atomic<bool> cancelled{false};
  // The counter only has to become nonzero for poll to see POLLIN. It is never read, so it stays
  // readable after the first cancel and every later wait returns at once.
  FdGuard event{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

void PipeCancel::cancel() {
  if (!state_) return;
  // The flag is set before the event is signalled, so a writer woken by poll sees it when the loop
  // comes back to its check.
  state_->cancelled = true;
  const std::uint64_t one = 1;
  (void)!::write(state_->event.get(), &one, sizeof one);
}

PipeWriter::PipeWriter(PipeWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), cancel_(std::move(other.cancel_)) {}

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    cancel_ = std::move(other.cancel_);
  }
  return *this;
}

PipeCancel PipeWriter::canceller() {
  // Created on first request; every PipeCancel handed out shares this state, and it moves along
  // with the writer.
  if (!cancel_.valid()) cancel_.state_ = std::make_shared<PipeCancel::State>();
  return cancel_;
}

Status PipeWriter::write_all(std::span<const std::byte> bytes) {
  if (fd_ < 0) return fail(system_error_text(EBADF));
  const std::byte* data = bytes.data();
  size_t left = bytes.size();
  const PipeCancel::State* cancel = cancel_.state_.get();
  while (left > 0) {
    // Checked before every write, so a cancel takes effect on the next pass; bytes already written
    // stay written.
    if (cancel && cancel->cancelled) return fail(kPipeWriteCancelled);
    const ssize_t n = ::write(fd_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN is the only pause; any other failure is returned, such as EPIPE once the reader is
      // gone and SIGPIPE is ignored.
      if (errno != EAGAIN) return fail(system_error_text(errno));
      // The pipe is full (our end does not block, so that a cancel can end the wait).
      pollfd waits[2] = {{fd_, POLLOUT, 0}, {cancel ? cancel->event.get() : -1, POLLIN, 0}};
      // Without a canceller the second descriptor is -1, which poll ignores. An interrupted poll
      // just loops back to the flag check and the write.
      if (::poll(waits, 2, -1) < 0 && errno != EINTR) return fail(system_error_text(errno));
      continue;
    }
    // Partial writes advance: 100000 bytes into a pipe with 65536 free writes 65536, leaving 34464
    // for the next pass.
    data += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

void PipeWriter::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool PipeWriter::is_open() const { return fd_ >= 0; }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), group_(std::exchange(other.group_, false)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Reaps the child already held, blocking if needed, before taking over the other's.
    release();
    pid_ = std::exchange(other.pid_, -1);
    group_ = std::exchange(other.group_, false);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  // Blocks until the child ends; an error is dropped because a destructor cannot report it.
  if (pid_ > 0) (void)wait();
}

bool ChildProcess::valid() const { return pid_ > 0; }

Result<ExitStatus> ChildProcess::wait() {
  if (pid_ <= 0) return fail(system_error_text(ECHILD));
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    const int err = errno;
    // Cleared on failure too, so the destructor does not wait on this pid again.
    pid_ = -1;
    return fail(system_error_text(err));
  }
  pid_ = -1;
  return exit_status_of(status);
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return fail(system_error_text(ECHILD));
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child runs, which falls through to the time check.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return std::optional<ExitStatus>(exit_status_of(status));
    }
    if (r < 0 && errno != EINTR) {
      const int err = errno;
      pid_ = -1;
      return fail(system_error_text(err));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return std::optional<ExitStatus>();
    // Sleeps the shorter of the interval and the time left: with 25 ms left, sleeps of 10, 10 and
    // 5 ms precede the last check.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kChildPollInterval, until - now));
  }
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  // Not reaped yet, so the group still carries the child's number; what it started (a wrapper's
  // encoder) may hold our pipe.
  if (group_) (void)::kill(-pid_, SIGKILL);
  (void)::kill(pid_, SIGKILL);
}

Result<Spawned> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const SpawnOptions& options) {
  FileActions actions;
  if (!actions.ok()) return fail(system_error_text(ENOMEM));

  FdGuard pipe_read;
  FdGuard pipe_write;
  if (options.stdin_pipe) {
    int fds[2];
    // Both ends are close-on-exec: the read end still reaches the child as stdin through dup2, and
    // the write end never leaks into it.
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_error_text(errno));
    pipe_read.reset(fds[0]);
    pipe_write.reset(fds[1]);
    // A refused size leaves the pipe at its default capacity.
    if (options.stdin_pipe_size > 0)
      (void)::fcntl(pipe_write.get(), F_SETPIPE_SZ, static_cast<int>(options.stdin_pipe_size));
    // Our end waits in poll, not in write, so that a PipeCancel can end the wait.
    const int flags = ::fcntl(pipe_write.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pipe_write.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(system_error_text(errno));
    posix_spawn_file_actions_adddup2(actions.get(), pipe_read.get(), STDIN_FILENO);
  } else {
    // Never our terminal: a child reading it would take the user's keys, and one started from a
    // background job would be stopped by the terminal together with this program.
    pipe_read.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (pipe_read.get() < 0) return fail(system_error_text(errno));
    posix_spawn_file_actions_adddup2(actions.get(), pipe_read.get(), STDIN_FILENO);
  }

  FdGuard out_fd(open_target(options.stdout_target));
  if (options.stdout_target.kind != OutputTarget::Kind::Inherit && out_fd.get() < 0)
    return fail(system_error_text(errno));
  FdGuard err_fd(open_target(options.stderr_target));
  if (options.stderr_target.kind != OutputTarget::Kind::Inherit && err_fd.get() < 0)
    return fail(system_error_text(errno));
  // For Inherit no dup2 is added, so the child keeps this program's descriptor 1 or 2.
  if (out_fd.get() >= 0) posix_spawn_file_actions_adddup2(actions.get(), out_fd.get(), STDOUT_FILENO);
  if (err_fd.get() >= 0) posix_spawn_file_actions_adddup2(actions.get(), err_fd.get(), STDERR_FILENO);
  // Descriptors opened by libraries without close-on-exec must not reach the child either.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  // argv[0] is the program as given, so a bare name stays bare for the search below.
  storage.push_back(program.native());
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& s : storage)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  SpawnAttributes attributes;
  if (!attributes.ok()) return fail(system_error_text(ENOMEM));
  if (options.own_process_group) {
    // Group 0: the child's own pid becomes its group.
    if (const int rc = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP); rc != 0)
      return fail(system_error_text(rc));
    if (const int rc = posix_spawnattr_setpgroup(attributes.get(), 0); rc != 0) return fail(system_error_text(rc));
  }

  // posix_spawnp searches PATH for a bare name.
  pid_t pid = -1;
  // "ffmpeg" has no parent path and is searched on PATH; "./ffmpeg" is used as written.
  const bool bare = !program.has_parent_path();
  const int rc = bare ? posix_spawnp(&pid, storage[0].c_str(), actions.get(), attributes.get(), argv.data(), environ)
                      : posix_spawn(&pid, storage[0].c_str(), actions.get(), attributes.get(), argv.data(), environ);
  // The spawn functions return the error number rather than setting errno.
  if (rc != 0) return fail(system_error_text(rc));

  Spawned spawned{ChildProcess(pid, options.own_process_group), std::nullopt};
  // Only the write end goes to the caller; the guard closes this side's read end, so the child
  // sees end of input once the writer closes.
  if (options.stdin_pipe) spawned.stdin_pipe.emplace(pipe_write.release());
  return spawned;
}

// Process-wide and never undone here; afterwards such a write returns EPIPE.
void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

} // namespace morvelle::platform
