/*
 * These are the POSIX versions of the os functions. A Directory holds one open descriptor, and
 * every entry is reached relative to it with openat and fstatat, mostly with O_NOFOLLOW, so a link
 * in an entry's place is refused or removed rather than followed. read_file checks what it
 * actually opened before it reads, within a byte limit. replace_file writes a temporary and
 * renames it over the target. write_standard_output writes to a reader against a deadline and
 * reports how far it got.
 */
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "kiv/os.h"
#include "kiv/quote.h"

namespace kiv::os {
namespace {

// The default `code` is read when the call is made, so call this before anything else can change
// errno.
std::system_error error_at(const std::string& what, const std::filesystem::path& path,
                           int code = errno) {
  return std::system_error(code, std::generic_category(), what + " " + quote(path.string()));
}

// An open file descriptor, closed when it goes out of scope.
class Descriptor {
 public:
  // A negative fd is accepted and closes nothing, so an openat result can be wrapped before it is
  // checked.
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// write may take fewer bytes than asked, so this loops over the rest. On failure it returns false
// and leaves errno for the caller, which replace_file's `fail` reads.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

void prepare_process() {
  // With SIGPIPE ignored, a write to a pipe whose reader has gone fails with EPIPE instead of
  // killing the process, and write_standard_output returns the count so far.
  std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  // An empty value counts as unset, so RUZ_HOME="" falls through to the home directory.
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> path_variable(const char* name) {
  auto value = environment_variable(name);
  if (!value)
    return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> home_directory() {
  return path_variable("HOME");
}

Directory::Directory(std::filesystem::path path, Native native)
    : path_(std::move(path)), native_(native) {}

// The moved-from object is left holding -1, so its destructor closes nothing.
Directory::Directory(Directory&& other) noexcept
    : path_(std::move(other.path_)), native_(std::exchange(other.native_, -1)) {}

Directory::~Directory() {
  if (native_ >= 0)
    ::close(native_);
}

Directory Directory::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    throw error_at("cannot open directory", path);
  return Directory(path, fd);
}

std::optional<Directory> Directory::subdirectory(const std::string& name) const {
  // Opened relative to the parent's descriptor, so a parent path that was changed since it was
  // opened is never walked again.
  int fd = ::openat(native_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // ELOOP: a link; ENOTDIR: no directory.
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
      return std::nullopt;
    throw error_at("cannot open directory", path_ / name);
  }
  return Directory(path_ / name, fd);
}

bool Directory::contains(const std::string& name) const {
  struct stat info {};
  // Any entry, a dangling link included, counts as present. Any fstatat failure, not just ENOENT,
  // reads as absent.
  return ::fstatat(native_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::vector<std::string> Directory::entry_names() const {
  // "." is opened afresh because fdopendir takes over its descriptor and closedir closes it, which
  // leaves native_ untouched.
  int fd = ::openat(native_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
  if (listing == nullptr) {
    // errno is saved first because close may change it.
    int error = errno;
    if (fd >= 0)
      ::close(fd);
    throw error_at("cannot list", path_, error);
  }
  struct Closer {
    void operator()(DIR* listing) const { ::closedir(listing); }
  };
  std::unique_ptr<DIR, Closer> owned(listing);
  std::vector<std::string> names;
  // readdir returns null both at the end and on error, and only errno set beforehand to 0 tells
  // the two apart.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..")
      names.emplace_back(name);
  }
  if (errno != 0)
    throw error_at("cannot list", path_);
  return names;
}

std::optional<std::string> Directory::read_file(const std::string& name,
                                                std::size_t max_bytes) const {
  const auto path = path_ / name;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat then tells
  // what was opened, so nothing can be swapped in after a check.
  Descriptor file(::openat(native_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT)
      return std::nullopt;
    if (errno == ELOOP)
      throw std::runtime_error("cannot read " + quote(path.string()) + ": it is a symbolic link");
    throw error_at("cannot read", path);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
    throw error_at("cannot inspect", path);
  if (!S_ISREG(info.st_mode))
    throw std::runtime_error("cannot read " + quote(path.string()) + ": not a regular file");
  // The size is checked before any byte is read: a 100 KiB file with a 64 KiB limit is refused
  // unread.
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes)
    throw too_big(path, static_cast<std::uintmax_t>(info.st_size), max_bytes);
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw error_at("cannot read", path);
    if (got == 0)
      return content;
    content.append(buffer, static_cast<size_t>(got));
    if (content.size() > max_bytes)  // grew while read
      throw too_big(path, content.size(), max_bytes);
  }
}

void Directory::create_sentinel(const std::string& name) const {
  // The first pass may find a stray entry and unlink it, and the second then creates the file. A
  // third collision gives up with EEXIST.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Descriptor file(::openat(native_, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.valid())
      return;
    if (errno != EEXIST)
      throw error_at("cannot create", path_ / name);
    struct stat info {};
    if (::fstatat(native_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT)
        continue;  // removed meanwhile: try again
      throw error_at("cannot inspect", path_ / name);
    }
    // A directory also counts as set, and remove_sentinel removes either kind.
    if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
      return;  // already set
    // A link, FIFO, socket or device: no sentinel of ours.
    if (::unlinkat(native_, name.c_str(), 0) != 0 && errno != ENOENT)
      throw error_at("cannot replace", path_ / name);
  }
  throw error_at("cannot create", path_ / name, EEXIST);
}

bool Directory::remove_sentinel(const std::string& name) const {
  if (::unlinkat(native_, name.c_str(), 0) == 0)
    return true;
  if (errno == ENOENT)
    return false;
  // Unlinking a directory fails with EISDIR on Linux and may fail with EPERM elsewhere, so the
  // directory is removed with AT_REMOVEDIR instead.
  if (errno == EISDIR || errno == EPERM) {
    if (::unlinkat(native_, name.c_str(), AT_REMOVEDIR) == 0)
      return true;
  }
  throw error_at("cannot remove", path_ / name);
}

void Directory::replace_file(const std::string& name, const std::string& content,
                             std::chrono::seconds stale_after) const {
  remove_stale_temporaries(name, stale_after);
  std::string temporary;
  int fd = -1;
  // Up to 100 names from temporary_name are tried. A name already taken (EEXIST) moves to the
  // next, and any other error stops at once.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = temporary_name(name);
    fd = ::openat(native_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0644);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  Descriptor file(fd);
  if (!file.valid())
    throw error_at("cannot create a temporary file beside", path_ / name);
  auto fail = [&](const char* what) {
    int error = errno;
    ::unlinkat(native_, temporary.c_str(), 0);
    return error_at(what, path_ / name, error);
  };
  // The mode is set explicitly because the process umask may have narrowed the 0644 given to
  // openat.
  if (::fchmod(file.get(), 0644) != 0)
    throw fail("cannot set the mode of a temporary file for");
  if (!write_all(file.get(), content.data(), content.size()))
    throw fail("cannot write");
  // A rename within one directory replaces the target in one step, so a reader sees the old
  // content or the new, never part of it. On any failure the temporary is unlinked.
  if (::renameat(native_, temporary.c_str(), native_, name.c_str()) != 0)
    throw fail("cannot rename a temporary file over");
}

void Directory::remove_if_stale(const std::string& entry, std::chrono::seconds stale_after) const {
  struct stat info {};
  // Only a regular file is removed. A link is not followed, and a failed fstatat leaves things as
  // they are.
  if (::fstatat(native_, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
    return;
  const auto modified = std::chrono::system_clock::from_time_t(info.st_mtime);
  // For example, with stale_after of 3600 s, a file last modified two hours ago is unlinked.
  if (std::chrono::system_clock::now() - modified >= stale_after)
    ::unlinkat(native_, entry.c_str(), 0);
}

std::string read_standard_input() {
  std::string input;
  char buffer[65536];
  for (;;) {
    // Reads until end of input, with no size limit.
    ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw std::system_error(errno, std::generic_category(), "cannot read standard input");
    if (got == 0)
      return input;
    input.append(buffer, static_cast<size_t>(got));
  }
}

// A regular file takes the whole text at once. Anything else takes what its
// reader makes room for: each write waits in poll() for room, with the time
// left, and is at most PIPE_BUF bytes, which a pipe or socket that polls
// writable takes without blocking. The descriptor is shared with the host, so
// it is not made non-blocking; a terminal that takes less than it polls for
// blocks the write, and then the hook's deadline ends the process.
Written write_standard_output(std::string_view text, std::chrono::steady_clock::time_point until) {
  struct stat info {};
  // If fstat fails, the output is treated as a reader to wait for, which is the path with a
  // deadline.
  const bool waits_for_reader = ::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode);
  Written written;
  while (written.bytes < text.size()) {
    const auto rest = text.substr(written.bytes);
    if (waits_for_reader) {
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= decltype(left)::zero()) {
        written.out_of_time = true;
        return written;
      }
      pollfd output{STDOUT_FILENO, POLLOUT, 0};
      // The wait is rounded up, so 0.4 ms left waits 1 ms rather than 0, which would return at
      // once and spin. The value is capped because poll takes an int.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      const int ready =
          ::poll(&output, 1, static_cast<int>(std::min<decltype(wait)>(wait, INT_MAX)));
      // On a failed poll the function returns with out_of_time false, so the caller can tell an
      // error from a timeout.
      if (ready < 0 && errno != EINTR)
        return written;
      if (ready <= 0)
        continue;  // no room yet: the time left is looked at again
    }
    const ssize_t count =
        ::write(STDOUT_FILENO, rest.data(),
                waits_for_reader ? std::min(rest.size(), std::size_t{PIPE_BUF}) : rest.size());
    if (count < 0) {
      // EAGAIN: a descriptor the host made non-blocking, full for now.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
        continue;
      // On other errors, such as EPIPE, the function returns with out_of_time false.
      return written;
    }
    written.bytes += static_cast<std::size_t>(count);
  }
  return written;
}

}  // namespace kiv::os
