// Windows children: CreateProcessW with an explicit list of inherited handles,
// so a child started on one thread never inherits another child's pipe ends.
// Each child starts inside a job object of its own, which holds whatever it
// starts: terminating the job ends them all, and the job kills them when its
// last handle closes, even when the Suite itself dies.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/child_platform.h"
#include "driver/process.h"
#include "text/utf16.h"

namespace driver {
namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const noexcept { return handle_; }
  bool is_open() const noexcept { return handle_ != nullptr; }
  void reset() noexcept {
    if (handle_ != nullptr)
      ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

using text::utf16::widen;

// Quotes one argument so that CommandLineToArgvW reads it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring command_line(const Command& command) {
  std::wstring line;
  append_quoted(line, command.program().native());
  for (const auto& arg : command.args()) {
    line += L' ';
    append_quoted(line, widen(arg));
  }
  return line;
}

std::wstring_view variable_name(std::wstring_view entry) {
  return entry.substr(0, entry.find(L'=', 1));  // "=C:=C:\\" names start with '='
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The inherited environment with the overrides applied, sorted by
// name without regard to case, as a double-NUL-terminated block.
std::wstring environment_block(const Command& command) {
  std::vector<std::wstring> entries;
  std::vector<std::wstring> names;
  for (const auto& [name, value] : command.env_overrides()) {
    names.push_back(widen(name));
    entries.push_back(names.back() + L'=' + widen(value));
  }
  if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const auto overridden = [&](const std::wstring& name) {
        return same_name(name, variable_name(entry));
      };
      if (std::none_of(names.begin(), names.end(), overridden))
        entries.emplace_back(entry);
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const auto x = variable_name(a), y = variable_name(b);
    return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                  static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& entry : entries)
    block.append(entry).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

struct Pipe {
  Handle read_end;
  Handle write_end;
};

// A pipe whose end for the child alone is inheritable.
Pipe make_pipe(bool child_reads, const std::filesystem::path& program) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) {
    throw process_error(static_cast<int>(::GetLastError()), "create pipes for", program);
  }
  Pipe pipe{Handle(read_end), Handle(write_end)};
  const HANDLE child_end = child_reads ? read_end : write_end;
  if (!::SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    throw process_error(static_cast<int>(::GetLastError()), "create pipes for", program);
  }
  return pipe;
}

// How long the output pipes are read once the child has exited and its job
// was ended: only a process outside the job can keep one open longer.
constexpr auto pipe_grace = std::chrono::milliseconds(100);

// Reads one pipe to its end on a thread of its own, so that the wait for the
// child need not wait for the pipe, and can give it up.
class PipeReader {
 public:
  PipeReader(HANDLE pipe, std::string& sink)
      : thread_([this, pipe, &sink] { read_to_end(pipe, sink); }) {}
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // Waits for the pipe's end until `deadline`, then cancels the read and ends
  // the thread. Returns the read's error code, 0 at a clean end; sets `held`
  // when the pipe was still open at the deadline.
  DWORD finish(std::chrono::steady_clock::time_point deadline, bool& held) {
    {
      std::unique_lock lock(mutex_);
      if (!ended_.wait_until(lock, deadline, [this] { return done_; })) {
        held = true;
        cancelling_ = true;
        // A cancel that comes between two reads is lost: cancel again until the
        // thread, which reads no more once cancelling_ is set, has ended.
        while (!ended_.wait_for(lock, std::chrono::milliseconds(10), [this] { return done_; })) {
          if (self_ != nullptr)
            ::CancelSynchronousIo(self_);
        }
      }
    }
    thread_.join();
    if (self_ != nullptr)
      ::CloseHandle(self_);
    return cancelling_ ? 0 : error_;
  }

 private:
  void read_to_end(HANDLE pipe, std::string& sink) {
    {
      const std::lock_guard lock(mutex_);
      ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self_,
                        0, FALSE, DUPLICATE_SAME_ACCESS);
    }
    char buffer[64 * 1024];
    DWORD error = 0;
    for (;;) {
      DWORD count = 0;
      if (!::ReadFile(pipe, buffer, sizeof buffer, &count, nullptr)) {
        error = ::GetLastError();
        break;
      }
      if (count == 0)
        break;
      const std::lock_guard lock(mutex_);
      sink.append(buffer, count);
      if (cancelling_)
        break;
    }
    const std::lock_guard lock(mutex_);
    error_ = error == ERROR_BROKEN_PIPE ? 0 : error;
    done_ = true;
    ended_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  HANDLE self_ = nullptr;  // a real handle of the reading thread, to cancel its read
  DWORD error_ = 0;
  bool done_ = false;
  bool cancelling_ = false;
  std::thread thread_;
};

// Whether the process is a console host, which the system (Wine, at least)
// starts for a console program and counts in its job.
bool is_console_host(ULONG_PTR id) {
  const Handle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id)));
  wchar_t name[MAX_PATH];
  DWORD size = MAX_PATH;
  if (!process.is_open() || !::QueryFullProcessImageNameW(process.get(), 0, name, &size))
    return false;
  const std::wstring_view path(name, size);
  const std::wstring_view file = path.substr(path.find_last_of(L"\\/") + 1);
  return same_name(file, L"conhost.exe");
}

// Whether a process other than `child`, which has exited, and its console
// host is in the job. (Wine still counts the exited child for a moment.)
bool job_holds_others(HANDLE job, HANDLE child) {
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more_ids[63];
  } ids{};
  ids.list.NumberOfAssignedProcesses = 64;
  if (!::QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr))
    return ::GetLastError() == ERROR_MORE_DATA;  // more than 64: others for certain
  const ULONG_PTR own_id = ::GetProcessId(child);
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
    if (ids.list.ProcessIdList[i] != own_id && !is_console_host(ids.list.ProcessIdList[i]))
      return true;
  }
  return false;
}

// A job that kills what it holds when its last handle closes.
Handle make_job(const std::filesystem::path& program) {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.is_open())
    throw process_error(static_cast<int>(::GetLastError()), "start", program);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    throw process_error(static_cast<int>(::GetLastError()), "start", program);
  }
  return job;
}

// The attribute list that limits what a child inherits to its three pipe ends
// and puts it in its job as it is created, so that it never runs outside it;
// deleted with the list.
class AttributeList {
 public:
  AttributeList(HANDLE (&inherited)[3], HANDLE (&job)[1], const std::filesystem::path& program) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
    storage_.resize(size);
    if (!::InitializeProcThreadAttributeList(get(), 2, 0, &size))
      throw process_error(static_cast<int>(::GetLastError()), "start", program);
    if (!::UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                     sizeof inherited, nullptr, nullptr) ||
        !::UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, job, sizeof job,
                                     nullptr, nullptr)) {
      const DWORD error = ::GetLastError();
      ::DeleteProcThreadAttributeList(get());
      throw process_error(static_cast<int>(error), "start", program);
    }
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() { ::DeleteProcThreadAttributeList(get()); }

  LPPROC_THREAD_ATTRIBUTE_LIST get() noexcept {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<char> storage_;
};

}  // namespace

struct Child::State {
  std::filesystem::path program;
  Handle job;  // kept open for the child's life; the last handle ends the job
  Handle process;
  bool reaped = false;
  Handle stdin_pipe;
  Handle stdout_pipe;
  Handle stderr_pipe;
};

void Child::StateDeleter::operator()(State* state) const noexcept {
  delete state;
}

// The job handle outlives the child, so ending the job is safe from any
// thread and at any time, reaped or not.
void child_platform::kill(Child::State& state) noexcept {
  ::TerminateJobObject(state.job.get(), 1);
}

void child_platform::reap_quietly(Child::State& state) noexcept {
  if (!state.reaped)
    ::WaitForSingleObject(state.process.get(), INFINITE);
  state.reaped = true;
}

void Child::write_stdin(std::string_view bytes) {
  State& state = *state_;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(state.stdin_pipe.get(), bytes.data(), chunk, &written, nullptr)) {
      throw process_error(static_cast<int>(::GetLastError()), "write to the standard input of",
                          state.program);
    }
    bytes.remove_prefix(written);
  }
}

ProcessOutput Child::wait_with_output() {
  State& state = *state_;
  state.stdin_pipe.reset();
  ProcessOutput output;
  PipeReader stdout_reader(state.stdout_pipe.get(), output.stdout_bytes);
  PipeReader stderr_reader(state.stderr_pipe.get(), output.stderr_bytes);
  DWORD exit_code = 0;
  const bool exited = ::WaitForSingleObject(state.process.get(), INFINITE) == WAIT_OBJECT_0 &&
                      ::GetExitCodeProcess(state.process.get(), &exit_code);
  const DWORD wait_error = exited ? 0 : ::GetLastError();
  state.reaped = true;
  // What the child left running in its job ends now, and with it the pipes.
  output.ended_leftovers = job_holds_others(state.job.get(), state.process.get());
  ::TerminateJobObject(state.job.get(), 1);
  const auto deadline = std::chrono::steady_clock::now() + pipe_grace;
  const DWORD stdout_error = stdout_reader.finish(deadline, output.ended_leftovers);
  const DWORD stderr_error = stderr_reader.finish(deadline, output.ended_leftovers);
  state.stdout_pipe.reset();
  state.stderr_pipe.reset();
  if (!exited)
    throw process_error(static_cast<int>(wait_error), "wait for", state.program);
  if (const DWORD error = stdout_error ? stdout_error : stderr_error)
    throw process_error(static_cast<int>(error), "read the output of", state.program);
  output.exit_code = static_cast<std::int32_t>(exit_code);
  return output;
}

Child spawn(const Command& command) {
  const std::filesystem::path& program = command.program();
  Pipe in = make_pipe(true, program);
  Pipe out = make_pipe(false, program);
  Pipe err = make_pipe(false, program);
  HANDLE inherited[] = {in.read_end.get(), out.write_end.get(), err.write_end.get()};
  auto state = std::make_unique<Child::State>();
  state->program = program;
  state->job = make_job(program);
  HANDLE job[] = {state->job.get()};

  AttributeList attributes(inherited, job, program);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited[0];
  startup.StartupInfo.hStdOutput = inherited[1];
  startup.StartupInfo.hStdError = inherited[2];
  startup.lpAttributeList = attributes.get();

  std::wstring line = command_line(command);
  std::wstring environment = environment_block(command);
  PROCESS_INFORMATION info{};
  const BOOL started =
      ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
                       environment.data(), nullptr, &startup.StartupInfo, &info);
  const DWORD error = ::GetLastError();
  if (!started)
    throw process_error(static_cast<int>(error), "start", program);
  ::CloseHandle(info.hThread);
  state->process = Handle(info.hProcess);
  state->stdin_pipe = std::move(in.write_end);
  state->stdout_pipe = std::move(out.read_end);
  state->stderr_pipe = std::move(err.read_end);
  return Child(state.release());
}

}  // namespace driver
