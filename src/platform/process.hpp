#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/windows_quoting.hpp"

namespace morvelle::platform {

// Where a child's standard output or error goes.
struct OutputTarget {
  enum class Kind { Null, File, Inherit };
  Kind kind = Kind::Null;
  std::filesystem::path file; // for Kind::File; created or truncated

  static OutputTarget null() { return {}; }
  static OutputTarget inherit() { return {Kind::Inherit, {}}; }
  static OutputTarget to_file(std::filesystem::path path) { return {Kind::File, std::move(path)}; }
};

struct SpawnOptions {
  bool stdin_pipe = false; // a new pipe whose write end the caller gets; otherwise the null device
  // Requested capacity of that pipe in bytes; 0 keeps the system's default. A larger pipe lets a
  // writer hand over big frames in fewer, longer writes. Best effort: a refused size is ignored.
  std::size_t stdin_pipe_size = 0;
  OutputTarget stdout_target = OutputTarget::null();
  OutputTarget stderr_target = OutputTarget::null();
  // A process group of its own, so a Ctrl-C in the terminal reaches the program alone and the
  // program ends the child's work in order; killing the child then ends the whole group (on
  // Windows a job object that holds the child and what it starts).
  bool own_process_group = false;
};

// How a child process ended.
struct ExitStatus {
  bool exited = false; // ended normally with `code`
  int code = 0;
  int signal = 0; // POSIX: the signal that ended it

  bool success() const { return exited && code == 0; }
  std::string describe() const;
};

// What a write ended by a PipeCancel fails with.
inline constexpr const char* kPipeWriteCancelled = "schrijven afgebroken";

// Ends, from another thread, the write in progress on one PipeWriter and every later one, also
// while something still holds the pipe's read end without reading. Copies share one state.
class PipeCancel {
public:
  void cancel();
  bool valid() const { return state_ != nullptr; }

  struct State;

private:
  friend class PipeWriter;
  std::shared_ptr<State> state_;
};

// Write end of a pipe to a child's standard input. Move-only; closing ends the child's input.
class PipeWriter {
public:
  PipeWriter() = default;
#ifdef _WIN32
  explicit PipeWriter(void* handle) : handle_(handle) {}
#else
  explicit PipeWriter(int fd) : fd_(fd) {}
#endif
  PipeWriter(PipeWriter&& other) noexcept;
  PipeWriter& operator=(PipeWriter&& other) noexcept;
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  ~PipeWriter() { close(); }

  // Writes every byte, retrying interrupted and partial writes. The error is the system's text,
  // or kPipeWriteCancelled.
  Status write_all(std::span<const std::byte> bytes);
  void close();
  bool is_open() const;
  // What ends this pipe's writes from another thread; taken before the writer is handed over.
  PipeCancel canceller();

private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  PipeCancel cancel_;
};

// A started child process. Move-only; destroying one that was not waited for waits for it, so a
// child is never left behind.
class ChildProcess {
public:
  ChildProcess() = default;
#ifdef _WIN32
  // `job`, when given, holds the child and everything it starts.
  ChildProcess(void* process, void* thread, void* job = nullptr) : process_(process), thread_(thread), job_(job) {}
#else
  // `group`: the child leads a process group of its own, which holds what it starts.
  explicit ChildProcess(int pid, bool group = false) : pid_(pid), group_(group) {}
#endif
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Waits for the child to end.
  Result<ExitStatus> wait();
  // Waits at most `timeout` for the child to end; nothing while it still runs.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
  // Ends the child at once, without letting it clean up, and with it everything it started that
  // is still in its process group (its job on Windows); `wait` then collects it.
  void kill();
  bool valid() const;
#ifndef _WIN32
  int pid() const { return pid_; }
#endif

private:
  void release();
#ifdef _WIN32
  void* process_ = nullptr;
  void* thread_ = nullptr;
  void* job_ = nullptr;
#else
  int pid_ = -1;
  bool group_ = false;
#endif
};

struct Spawned {
  ChildProcess process;
  std::optional<PipeWriter> stdin_pipe;
};

// Starts `program` with `args` (never through a shell). A program given without a folder is
// looked up on the search path. No descriptors or handles other than the standard three are
// inherited. The error is the system's text.
Result<Spawned> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const SpawnOptions& options = {});

// Makes writes to a pipe whose reader is gone fail with an error instead of ending the process.
void ignore_broken_pipe_signal();

} // namespace morvelle::platform
