// The record on Windows: cmd.exe quoting, NTSTATUS names, a replay script for
// cmd.exe, and the record's folder, held open while it is written.
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "driver/path_text.h"
#include "driver/run_record.h"

namespace driver {
namespace {

// The crash statuses a tool is likely to end with.
struct Status {
  std::uint32_t code;
  const char* name;
};
constexpr Status known_statuses[] = {
    {0x80000003, "STATUS_BREAKPOINT"},
    {0xC0000005, "STATUS_ACCESS_VIOLATION"},
    {0xC0000006, "STATUS_IN_PAGE_ERROR"},
    {0xC000000D, "STATUS_INVALID_PARAMETER"},
    {0xC000001D, "STATUS_ILLEGAL_INSTRUCTION"},
    {0xC000008E, "STATUS_FLOAT_DIVIDE_BY_ZERO"},
    {0xC0000094, "STATUS_INTEGER_DIVIDE_BY_ZERO"},
    {0xC0000096, "STATUS_PRIVILEGED_INSTRUCTION"},
    {0xC00000FD, "STATUS_STACK_OVERFLOW"},
    {0xC0000135, "STATUS_DLL_NOT_FOUND"},
    {0xC0000139, "STATUS_ENTRYPOINT_NOT_FOUND"},
    {0xC000013A, "STATUS_CONTROL_C_EXIT"},
    {0xC0000374, "STATUS_HEAP_CORRUPTION"},
    {0xC0000409, "STATUS_STACK_BUFFER_OVERRUN"},
    {0xC0000420, "STATUS_ASSERTION_FAILURE"},
};

// cmd.exe reads a script line with a quote state that each '"' turns over,
// whatever precedes it: outside quotes a character of its own is read
// literally only after a caret. It expands %NAME% even inside quotes.
std::string for_script(std::string_view text) {
  std::string line;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"')
      quoted = !quoted;
    else if (c == '%')
      line += '%';
    else if (!quoted && std::string_view("&|<>()^").find(c) != std::string_view::npos)
      line += '^';
    line += c;
  }
  return line;
}

}  // namespace

const char* const replay_script_name = "replay.cmd";

// Quoted as the process layer quotes it, so that the program reads it back
// unchanged, and always when cmd.exe would read a character of its own.
std::string shell_quoted(std::string_view word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"&|<>()^%!,;=") == std::string_view::npos)
    return std::string(word);
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

std::string describe_exit(const ProcessOutput& output) {
  const auto code = static_cast<std::uint32_t>(output.exit_code.value_or(-1));
  for (const Status& status : known_statuses) {
    if (status.code == code) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
      return "exit status " + std::string(hex) + " (" + status.name + ")";
    }
  }
  return "exit status " + std::to_string(output.exit_code.value_or(-1));
}

std::string replay_script(const RunRecord& run, std::string_view title,
                          const std::filesystem::path& folder) {
  std::string script = "@echo off\r\n";
  script += "rem Replays tool run " + std::string(title) +
            " by hand against the kept home, which holds what the\r\n"
            "rem tool left when its case ended. Its input is the file stdin beside this script.\r\n"
            "setlocal\r\n";
  for (const auto& [name, value] : run.command.env_overrides())
    script += for_script("set \"" + name + '=' + value + '"') + "\r\n";
  // The input first: an argument holding a '"' leaves cmd.exe's quote state
  // turned over at the end of the line. It is named by its whole path, not
  // through %~dp0, which Wine's cmd.exe expands again: a folder whose path
  // holds %PATH% would be read as another.
  script +=
      "< " + for_script('"' + path_text(folder / "stdin") + "\" " + run.command_line()) + "\r\n";
  script += "exit /b %ERRORLEVEL%\r\n";
  return script;
}

namespace {

std::filesystem::filesystem_error record_error(const char* what, const std::filesystem::path& path,
                                               DWORD error) {
  const std::error_code code =
      error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
          ? std::make_error_code(std::errc::file_exists)
          : std::error_code(static_cast<int>(error), std::system_category());
  return std::filesystem::filesystem_error(what, path, code);
}

// Lets this user alone into a folder and all made in it (a protected DACL with
// one entry, which what is made inside inherits): the temporary directory may
// be shared, as C:\Temp often is on a build machine.
class PrivateAccess {
 public:
  PrivateAccess() {
    HANDLE token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
      return;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    wchar_t* sid = nullptr;
    if (size != 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
      const std::wstring text = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
      ::LocalFree(sid);
      ::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                             &descriptor_, nullptr);
    }
    ::CloseHandle(token);
    attributes_.lpSecurityDescriptor = descriptor_;
  }
  PrivateAccess(const PrivateAccess&) = delete;
  PrivateAccess& operator=(const PrivateAccess&) = delete;
  ~PrivateAccess() { ::LocalFree(descriptor_); }

  // Null when the user's access could not be described.
  SECURITY_ATTRIBUTES* attributes() noexcept { return descriptor_ ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// Makes the folder `path`, failing where anything is, and holds it: a handle
// that shares no deletion, so that nobody renames or replaces it while the
// record is written into it by path. A reparse point is refused.
std::intptr_t make_and_hold(const std::filesystem::path& path) {
  PrivateAccess access;
  if (!access.attributes())
    throw record_error("cannot make the record folder private", path, ::GetLastError());
  // CreateDirectoryW never reuses an existing name, nor follows a link there.
  if (!::CreateDirectoryW(path.c_str(), access.attributes()))
    throw record_error("cannot create the record folder", path, ::GetLastError());
  const HANDLE held = ::CreateFileW(
      path.c_str(), FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE)
    throw record_error("cannot open the record folder", path, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(held, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(held);
    throw record_error("cannot open the record folder", path, ERROR_DIRECTORY);
  }
  return reinterpret_cast<std::intptr_t>(held);
}

}  // namespace

RecordFolder RecordFolder::create(const std::filesystem::path& path) {
  return RecordFolder(path, make_and_hold(path));
}

RecordFolder::RecordFolder(RecordFolder&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

RecordFolder::~RecordFolder() {
  if (handle_ != -1)
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

RecordFolder RecordFolder::create_folder(const std::string& name) const {
  const std::filesystem::path path = path_ / name;
  return RecordFolder(path, make_and_hold(path));
}

void RecordFolder::write_file(const std::string& name, std::string_view bytes, bool) const {
  const std::filesystem::path path = path_ / name;
  // CREATE_NEW fails on any existing name, a link's included.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw record_error("cannot create", path, ::GetLastError());
  DWORD error = ERROR_SUCCESS;
  while (error == ERROR_SUCCESS && !bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr))
      error = ::GetLastError();
    bytes.remove_prefix(written);
  }
  if (!::CloseHandle(file) && error == ERROR_SUCCESS)
    error = ::GetLastError();
  if (error != ERROR_SUCCESS)
    throw record_error("cannot write", path, error);
}

// At a cmd.exe prompt the path in quotes runs the script in place, and the
// prompt's own characters (& ( ) ^) in it are read as they are. A %NAME% in it
// the prompt would replace even within quotes, but never a name that holds a
// quote: each % stands alone between quotes of its own.
std::string replay_command(const std::filesystem::path& script) {
  std::string command = "\"";
  for (const char c : path_text(script))
    command += c == '%' ? std::string("\"%\"") : std::string(1, c);
  return command + '"';
}

}  // namespace driver
