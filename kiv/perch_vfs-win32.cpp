#include <sqlite3.h>
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "kiv/perch_vfs.h"
#include "kiv/quote.h"

namespace kiv::perch_vfs {
namespace {

const os::Directory* perch = nullptr;
std::optional<std::string> refused;

// Notes the refusal of `path` and fails the open with an error SQLite does not
// retry (it retries a denied access for a second and more).
HANDLE refuse(const std::filesystem::path& path, const std::string& why) {
  refused = "refusing to open " + quote(path.string()) + ": " + why;
  ::SetLastError(ERROR_CANT_ACCESS_FILE);
  return INVALID_HANDLE_VALUE;
}

// SQLite's CreateFileW. A temporary file SQLite deletes on closing lies
// elsewhere and is opened as asked; any other is a spool file in the perch,
// opened without following a reparse point and checked.
HANDLE WINAPI create_in_perch(LPCWSTR name, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE template_file) {
  if (perch == nullptr || (flags & FILE_FLAG_DELETE_ON_CLOSE))
    return ::CreateFileW(name, access, share, security, disposition, flags, template_file);
  const std::filesystem::path path(name);
  HANDLE file = ::CreateFileW(name, access, share, security, disposition,
                              flags | FILE_FLAG_OPEN_REPARSE_POINT, template_file);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return refuse(path, "it is not a regular file");
    ::SetLastError(error);
    return file;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  std::string problem;
  if (!::GetFileInformationByHandle(file, &info))
    problem = "cannot inspect it";
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    problem = "it is a symbolic link";
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
           ::GetFileType(file) != FILE_TYPE_DISK)
    problem = "it is not a regular file";
  else if (info.nNumberOfLinks > 1)
    problem = "it is hard-linked (" + std::to_string(info.nNumberOfLinks) + " links)";
  else if (!perch->holds(file, path.filename().string()))
    problem = "it lies outside " + quote(perch->path().string());
  if (problem.empty())
    return file;
  ::CloseHandle(file);
  return refuse(path, problem);
}

void wrap_create_file() {
  static const bool wrapped = [] {
    sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
    system->xSetSystemCall(system, "CreateFileW",
                           reinterpret_cast<sqlite3_syscall_ptr>(&create_in_perch));
    return true;
  }();
  (void)wrapped;
}

}  // namespace

Target aim(const os::Directory& directory, const std::string& name) {
  wrap_create_file();
  perch = &directory;
  refused.reset();
  return {nullptr, (directory.path() / std::filesystem::u8path(name)).string()};
}

std::optional<std::string> refusal() {
  return refused;
}

}  // namespace kiv::perch_vfs
