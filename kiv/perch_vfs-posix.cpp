#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "kiv/perch_vfs.h"
#include "kiv/quote.h"

namespace kiv::perch_vfs {
namespace {

constexpr char vfs_name[] = "kiv-perch";

std::filesystem::path perch_path;  // for messages
std::optional<std::string> refused;

int refuse(const char* name, const std::string& why, int error) {
  refused = "refusing to open " + quote((perch_path / name).string()) + ": " + why;
  errno = error;
  return -1;
}

// SQLite's open system call. A name without a slash is a spool file in the
// perch, the working directory; anything else (the random source, the perch
// itself when SQLite syncs its entries) is opened as SQLite asks.
int open_in_perch(const char* name, int flags, int mode) {
  if (std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0)
    return ::open(name, flags, mode);
  int fd = ::open(name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == ELOOP)
      return refuse(name, "it is a symbolic link", ELOOP);
    if (errno == EISDIR)
      return refuse(name, "it is not a regular file", EISDIR);
    return -1;
  }
  struct stat info {};
  std::string problem;
  if (::fstat(fd, &info) != 0)
    problem = std::string("cannot inspect it: ") + std::strerror(errno);
  else if (!S_ISREG(info.st_mode))
    problem = "it is not a regular file";
  else if (info.st_nlink > 1)
    problem = "it is hard-linked (" + std::to_string(info.st_nlink) + " links)";
  if (!problem.empty()) {
    ::close(fd);
    return refuse(name, problem, EPERM);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The name as given: relative to the perch, never resolved against the
// working directory's path, which may have been swapped for a link since, or
// be longer than SQLite takes.
int name_as_given(sqlite3_vfs*, const char* name, int size, char* out) {
  const std::size_t length = std::strlen(name);
  if (std::strchr(name, '/') != nullptr || length + 1 > static_cast<std::size_t>(size))
    return SQLITE_CANTOPEN;
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

// The default VFS with names kept as given, its open call (which all of
// SQLite's unix VFSes share) wrapped.
sqlite3_vfs* perch_vfs() {
  static sqlite3_vfs* vfs = [] {
    sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
    system->xSetSystemCall(system, "open", reinterpret_cast<sqlite3_syscall_ptr>(&open_in_perch));
    static sqlite3_vfs copy = *system;
    copy.zName = vfs_name;
    copy.xFullPathname = &name_as_given;
    copy.pNext = nullptr;
    sqlite3_vfs_register(&copy, 0);
    return &copy;
  }();
  return vfs;
}

}  // namespace

Target aim(const os::Directory& perch, const std::string& name) {
  if (::fchdir(perch.native()) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot enter " + quote(perch.path().string()));
  }
  perch_path = perch.path();
  refused.reset();
  return {perch_vfs()->zName, name};
}

std::optional<std::string> refusal() {
  return refused;
}

}  // namespace kiv::perch_vfs
