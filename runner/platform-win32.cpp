#include <windows.h>
// clang-format off: dbghelp.h needs windows.h first
#include <dbghelp.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "runner/platform.h"
#include "text/utf16.h"

namespace runner::platform {

std::uint64_t current_thread_id() noexcept {
  return GetCurrentThreadId();
}

void name_current_thread(std::string_view name) noexcept {
  // Windows 10 1607 and later: looked up rather than imported, so that the
  // program still starts on a system without it.
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description =
      reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void (*)()>(
          ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description == nullptr)
    return;
  try {
    set_description(GetCurrentThread(), text::utf16::widen(name).c_str());
  } catch (...) {
    // A thread without a name runs just as well.
  }
}

bool stdout_is_terminal() noexcept {
  return _isatty(_fileno(stdout)) != 0;
}

unsigned available_processors() noexcept {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
    return 0;
  return static_cast<unsigned>(std::popcount(process_mask));
}

std::optional<std::string> environment_variable(const std::string& name) {
  const wchar_t* value = ::_wgetenv(text::utf16::widen(name).c_str());
  return value ? std::optional<std::string>(text::utf16::narrow(value)) : std::nullopt;
}

std::size_t capture_stack(std::span<void*> frames, std::size_t skip) noexcept {
  return CaptureStackBackTrace(static_cast<DWORD>(skip + 1), static_cast<DWORD>(frames.size()),
                               frames.data(), nullptr);
}

std::vector<std::string> describe_stack(std::span<void* const> frames) {
  // DbgHelp is single-threaded, and this is the runner's one caller.
  static std::mutex symbol_lock;
  const std::lock_guard lock(symbol_lock);
  const HANDLE process = GetCurrentProcess();
  static const bool initialised = SymInitialize(process, nullptr, TRUE) != FALSE;
  std::vector<std::string> lines;
  alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
  for (void* frame : frames) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", frame);
    std::string line = address;
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = MAX_SYM_NAME;
    DWORD64 displacement = 0;
    if (initialised &&
        SymFromAddr(process, reinterpret_cast<DWORD64>(frame), &displacement, symbol))
      line += std::string(" ") + symbol->Name;
    lines.push_back(std::move(line));
  }
  return lines;
}

// Windows gives a new handle no standard stream's place, sets no limit on open
// handles, raises no signal for a broken pipe, and keeps whatever a tool
// starts in the tool's job: only the output mode is left to set.
void prepare_process() noexcept {
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void end_child_processes() noexcept {}

}  // namespace runner::platform
