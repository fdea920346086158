// Start failures on Windows: CreateProcessW's "not a valid Win32 application"
// and its relatives, told apart by the file's first bytes; a directory, which
// it refuses with "access denied".
#include <windows.h>

#include <string>
#include <string_view>

#include "driver/start_failure.h"

namespace driver {
namespace {

bool is_bad_format(DWORD error) noexcept {
  switch (error) {
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_BAD_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_INVALID_EXE_SIGNATURE:
    case ERROR_EXE_MARKED_INVALID:
    case ERROR_EXE_CANNOT_MODIFY_SIGNED_BINARY:
    case ERROR_EXE_CANNOT_MODIFY_STRONG_SIGNED_BINARY:
      return true;
    default:
      return false;
  }
}

// The file's first bytes; empty when it cannot be read.
std::string head_of(const std::filesystem::path& program) {
  const HANDLE file = ::CreateFileW(program.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return {};
  std::string head(4, '\0');
  DWORD got = 0;
  if (!::ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &got, nullptr))
    got = 0;
  ::CloseHandle(file);
  head.resize(got);
  return head;
}

std::string cause_of(DWORD error, const std::filesystem::path& program) {
  const DWORD attributes = ::GetFileAttributesW(program.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return {};  // the file itself is missing: the description says it all
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return "it is a directory";
  if (!is_bad_format(error))
    return {};
  const std::string head = head_of(program);
  if (head.starts_with("#!"))
    return "it is a script with a #! line, and Windows starts only programs (.exe)";
  if (head.starts_with("\x7f"
                       "ELF"))
    return "it is a Linux program, not a Windows one";
  if (head.starts_with("MZ"))
    return "it is a Windows program for another kind of machine, or a damaged one";
  return "it is not a Windows program (.exe)";
}

}  // namespace

std::string describe_start_failure(const std::system_error& error,
                                   const std::filesystem::path& program) {
  std::string description = error.what();
  if (const std::string cause = cause_of(static_cast<DWORD>(error.code().value()), program);
      !cause.empty())
    description += "; " + cause;
  return description;
}

// Windows starts no script through a `#!` line: nothing ends so for want of one.
std::string describe_exit_cause(const std::filesystem::path&, std::optional<std::int32_t>,
                                std::string_view) {
  return {};
}

}  // namespace driver
