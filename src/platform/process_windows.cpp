#include "platform/process.hpp"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/win_error.hpp"

namespace morvelle::platform {

namespace {

// Closes a handle on scope exit unless released.
class HandleGuard {
public:
  explicit HandleGuard(HANDLE handle = nullptr) : handle_(handle) {}
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  ~HandleGuard() { reset(); }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE handle = nullptr) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }
  HANDLE release() { return std::exchange(handle_, nullptr); }

private:
  HANDLE handle_;
};

// Owns an initialised PROC_THREAD_ATTRIBUTE_LIST.
class AttributeList {
public:
  AttributeList() = default;
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (initialised_) DeleteProcThreadAttributeList(get());
  }

  Status init(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size); // asks for the size only
    storage_ = std::make_unique<unsigned char[]>(size);
    if (!InitializeProcThreadAttributeList(get(), count, 0, &size)) return fail(win_error_text(GetLastError()));
    initialised_ = true;
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get()); }

private:
  std::unique_ptr<unsigned char[]> storage_;
  bool initialised_ = false;
};

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof(sa);
  sa.bInheritHandle = TRUE;
  return sa;
}

Result<HANDLE> open_null(DWORD access) {
  SECURITY_ATTRIBUTES sa = inheritable();
  const HANDLE h = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win_error_text(GetLastError()));
  return h;
}

// An inheritable copy of one of our own standard handles; the null device when we have none (a
// program without a console has no standard handles).
Result<HANDLE> inherited_std_handle(DWORD which, DWORD null_access) {
  const HANDLE own = GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return open_null(null_access);
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return open_null(null_access);
  return copy;
}

Result<HANDLE> open_target(const OutputTarget& target, DWORD which) {
  switch (target.kind) {
  case OutputTarget::Kind::Null: return open_null(GENERIC_WRITE);
  case OutputTarget::Kind::Inherit: return inherited_std_handle(which, GENERIC_WRITE);
  case OutputTarget::Kind::File: {
    SECURITY_ATTRIBUTES sa = inheritable();
    // A link put in the file's place is replaced, never followed.
    const HANDLE h = CreateFileW(target.file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(win_error_text(GetLastError()));
    return h;
  }
  }
  return open_null(GENERIC_WRITE);
}

} // namespace

// A synchronous write is ended by cancelling the I/O of the thread that waits in it.
struct PipeCancel::State {
  std::mutex mutex;
  bool cancelled = false;
  HANDLE writing = nullptr; // the thread in a write, while it is in one
};

void PipeCancel::cancel() {
  if (!state_) return;
  const std::lock_guard lock(state_->mutex);
  state_->cancelled = true;
  // A write that begins just after this is caught by the next call: callers repeat it until the
  // writer has ended.
  if (state_->writing != nullptr) (void)CancelSynchronousIo(state_->writing);
}

PipeWriter::PipeWriter(PipeWriter&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), cancel_(std::move(other.cancel_)) {}

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    cancel_ = std::move(other.cancel_);
  }
  return *this;
}

PipeCancel PipeWriter::canceller() {
  if (!cancel_.valid()) cancel_.state_ = std::make_shared<PipeCancel::State>();
  return cancel_;
}

Status PipeWriter::write_all(std::span<const std::byte> bytes) {
  if (handle_ == nullptr) return fail(win_error_text(ERROR_INVALID_HANDLE));
  PipeCancel::State* cancel = cancel_.state_.get();
  HandleGuard self;
  if (cancel) {
    HANDLE thread = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, THREAD_TERMINATE, FALSE,
                         0))
      return fail(win_error_text(GetLastError()));
    self.reset(thread);
  }
  const std::byte* data = bytes.data();
  std::size_t left = bytes.size();
  // WriteFile takes a 32-bit count; larger buffers go in pieces.
  constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
  while (left > 0) {
    if (cancel) {
      const std::lock_guard lock(cancel->mutex);
      if (cancel->cancelled) return fail(kPipeWriteCancelled);
      cancel->writing = self.get();
    }
    const DWORD chunk = static_cast<DWORD>(std::min(left, kMaxChunk));
    DWORD written = 0;
    const BOOL ok = WriteFile(static_cast<HANDLE>(handle_), data, chunk, &written, nullptr);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (cancel) {
      const std::lock_guard lock(cancel->mutex);
      cancel->writing = nullptr;
      if (!ok && (error == ERROR_OPERATION_ABORTED || cancel->cancelled)) return fail(kPipeWriteCancelled);
    }
    if (!ok) return fail(win_error_text(error));
    data += written;
    left -= written;
  }
  return {};
}

void PipeWriter::close() {
  if (handle_ != nullptr) {
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
}

bool PipeWriter::is_open() const { return handle_ != nullptr; }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)), thread_(std::exchange(other.thread_, nullptr)),
      job_(std::exchange(other.job_, nullptr)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    process_ = std::exchange(other.process_, nullptr);
    thread_ = std::exchange(other.thread_, nullptr);
    job_ = std::exchange(other.job_, nullptr);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  if (process_ != nullptr) (void)wait();
}

bool ChildProcess::valid() const { return process_ != nullptr; }

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (process_ == nullptr) return fail(win_error_text(ERROR_INVALID_HANDLE));
  // INFINITE itself would wait without end.
  const auto millis = std::clamp<long long>(timeout.count(), 0, INFINITE - 1);
  const DWORD waited = WaitForSingleObject(static_cast<HANDLE>(process_), static_cast<DWORD>(millis));
  if (waited == WAIT_TIMEOUT) return std::optional<ExitStatus>();
  auto ended = wait();
  if (!ended) return fail(ended.error());
  return std::optional<ExitStatus>(*ended);
}

void ChildProcess::kill() {
  if (process_ == nullptr) return;
  // The job holds what the child started too (a wrapper's encoder, which may hold our pipe).
  if (job_ != nullptr) (void)TerminateJobObject(static_cast<HANDLE>(job_), 1);
  (void)TerminateProcess(static_cast<HANDLE>(process_), 1);
}

Result<ExitStatus> ChildProcess::wait() {
  if (process_ == nullptr) return fail(win_error_text(ERROR_INVALID_HANDLE));
  HandleGuard process(static_cast<HANDLE>(std::exchange(process_, nullptr)));
  HandleGuard thread(static_cast<HANDLE>(std::exchange(thread_, nullptr)));
  HandleGuard job(static_cast<HANDLE>(std::exchange(job_, nullptr)));
  if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) return fail(win_error_text(GetLastError()));
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return fail(win_error_text(GetLastError()));
  ExitStatus status;
  status.exited = true;
  status.code = static_cast<int>(code);
  return status;
}

Result<Spawned> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const SpawnOptions& options) {
  HandleGuard stdin_read;
  HandleGuard stdin_write;
  if (options.stdin_pipe) {
    SECURITY_ATTRIBUTES sa = inheritable();
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(options.stdin_pipe_size, MAXDWORD));
    if (!CreatePipe(&read, &write, &sa, size)) return fail(win_error_text(GetLastError()));
    stdin_read.reset(read);
    stdin_write.reset(write);
    // Our end stays with us.
    if (!SetHandleInformation(stdin_write.get(), HANDLE_FLAG_INHERIT, 0)) return fail(win_error_text(GetLastError()));
  } else {
    // Never our own input: a child reading the console would take the user's keys.
    auto in = open_null(GENERIC_READ);
    if (!in) return fail(in.error());
    stdin_read.reset(*in);
  }

  auto out = open_target(options.stdout_target, STD_OUTPUT_HANDLE);
  if (!out) return fail(out.error());
  HandleGuard stdout_handle(*out);
  auto err = open_target(options.stderr_target, STD_ERROR_HANDLE);
  if (!err) return fail(err.error());
  HandleGuard stderr_handle(*err);

  // Only these three handles reach the child, whatever else this process has open as inheritable.
  HANDLE handles[] = {stdin_read.get(), stdout_handle.get(), stderr_handle.get()};
  AttributeList attributes;
  if (auto init = attributes.init(1); !init) return fail(init.error());
  if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof(handles),
                                 nullptr, nullptr))
    return fail(win_error_text(GetLastError()));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = stdin_read.get();
  startup.StartupInfo.hStdOutput = stdout_handle.get();
  startup.StartupInfo.hStdError = stderr_handle.get();
  startup.lpAttributeList = attributes.get();

  std::vector<std::wstring> wide_args;
  wide_args.reserve(args.size());
  for (const auto& arg : args)
    wide_args.push_back(widen(arg));
  const std::wstring program_text = program.wstring();
  std::wstring command_line = windows_command_line(program_text, wide_args);

  // A bare name is searched for on the search path (with ".exe" added); a path is used as given.
  const bool bare = !program.has_parent_path();
  PROCESS_INFORMATION info{};
  DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  // A group's child starts held, so that it is in its job before it can start anything.
  HandleGuard job;
  if (options.own_process_group) {
    flags |= CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED;
    job.reset(CreateJobObjectW(nullptr, nullptr));
  }
  const BOOL created = CreateProcessW(bare ? nullptr : program_text.c_str(), command_line.data(), nullptr, nullptr,
                                      TRUE, flags, nullptr, nullptr, &startup.StartupInfo, &info);
  if (!created) return fail(win_error_text(GetLastError()));
  // Without a job (one refused) a kill reaches the child alone.
  if (job.valid() && !AssignProcessToJobObject(job.get(), info.hProcess)) job.reset();
  if (options.own_process_group && ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    (void)TerminateProcess(info.hProcess, 1);
    (void)WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return fail(win_error_text(error));
  }

  Spawned spawned{ChildProcess(info.hProcess, info.hThread, job.release()), std::nullopt};
  if (options.stdin_pipe) spawned.stdin_pipe.emplace(stdin_write.release());
  return spawned;
}

// Windows reports a closed pipe as a failed write; there is no signal to ignore.
void ignore_broken_pipe_signal() {}

} // namespace morvelle::platform
