// The record on POSIX: sh quoting, signal names, a replay script for sh, and
// the record's folder, written relative to its descriptor.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "driver/path_text.h"
#include "driver/run_record.h"

namespace driver {

const char* const replay_script_name = "replay.sh";

std::string shell_quoted(std::string_view word) {
  // Only a non-empty word made entirely of these characters passes bare; for example "a/b.c" stays
  // as it is. The empty word becomes '' so that it still counts as one argument.
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789@%+=:,./_-") == std::string_view::npos;
  if (plain)
    return std::string(word);
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      // Inside single quotes sh treats only the quote itself as special. Each ' therefore closes
      // the quoted run, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string describe_exit(const ProcessOutput& output) {
  if (output.exit_code)
    return "exit status " + std::to_string(*output.exit_code);
  // sigabbrev_np gives the name without its SIG prefix, or null for a number it does not know. For
  // example, signal 9 gives "KILL", which becomes "killed by SIGKILL".
  const char* abbreviation = ::sigabbrev_np(output.signal);
  return abbreviation != nullptr ? "killed by SIG" + std::string(abbreviation)
                                 : "killed by signal " + std::to_string(output.signal);
}

std::string replay_script(const RunRecord& run, std::string_view title,
                          const std::filesystem::path& folder) {
  std::string script = "#!/bin/sh\n";
  script += "# Replays tool run " + std::string(title) +
            " by hand against the kept home, which holds what the\n"
            "# tool left when its case ended. Its input is the file stdin beside this script.\n";
  // Each override is assigned and then exported, so the command that exec starts inherits it; only
  // the value is quoted.
  for (const auto& [name, value] : run.command.env_overrides())
    script += name + '=' + shell_quoted(value) + "; export " + name + "\n";
  // exec replaces the shell with the tool, so the script's exit status is the tool's.
  script += "exec " + run.command_line() + " < " + shell_quoted(path_text(folder / "stdin")) + "\n";
  return script;
}

namespace {

std::filesystem::filesystem_error record_error(const char* what, const std::filesystem::path& path,
                                               int error) {
  return std::filesystem::filesystem_error(what, path,
                                           std::error_code(error, std::generic_category()));
}

// Opens the folder just made as `name` in `parent` (AT_FDCWD for a path),
// refusing anything but a directory of this user's, and gives it exactly 0700,
// whatever the umask left.
int open_made_folder(int parent, const std::filesystem::path& name,
                     const std::filesystem::path& shown) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    throw record_error("cannot open the record folder", shown, errno);
  struct stat status;
  int error = 0;
  // fchmod on the descriptor sets 0700 whatever the umask did. Every failure closes the descriptor
  // before throwing.
  if (::fstat(fd, &status) != 0 || ::fchmod(fd, 0700) != 0)
    error = errno;
  else if (status.st_uid != ::geteuid())
    error = EPERM;  // not the folder made here: another user's, put in its place
  if (error != 0) {
    ::close(fd);
    throw record_error("cannot open the record folder", shown, error);
  }
  return fd;
}

}  // namespace

RecordFolder RecordFolder::create(const std::filesystem::path& path) {
  // mkdir fails when anything already exists at the path, a symlink included, so an existing
  // folder is never taken over.
  if (::mkdir(path.c_str(), 0700) != 0)
    throw record_error("cannot create the record folder", path, errno);
  return RecordFolder(path, open_made_folder(AT_FDCWD, path, path));
}

RecordFolder::RecordFolder(RecordFolder&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

RecordFolder::~RecordFolder() {
  if (handle_ >= 0)
    ::close(static_cast<int>(handle_));
}

RecordFolder RecordFolder::create_folder(const std::string& name) const {
  const int parent = static_cast<int>(handle_);
  const std::filesystem::path shown = path_ / name;
  // The folder is made relative to the parent's descriptor, not its path, so renaming a folder
  // above it cannot redirect where it lands.
  if (::mkdirat(parent, name.c_str(), 0700) != 0)
    throw record_error("cannot create the record folder", shown, errno);
  return RecordFolder(shown, open_made_folder(parent, name, shown));
}

void RecordFolder::write_file(const std::string& name, std::string_view bytes,
                              bool executable) const {
  const mode_t mode = executable ? 0700 : 0600;
  const std::filesystem::path shown = path_ / name;
  // With O_CREAT, O_EXCL fails on any existing name, a dangling symlink included, so no existing
  // file is written through or overwritten.
  const int fd = ::openat(static_cast<int>(handle_), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0)
    throw record_error("cannot create", shown, errno);
  int error = ::fchmod(fd, mode) == 0 ? 0 : errno;  // as the umask may have taken the owner's bits
  while (error == 0 && !bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // EINTR repeats the same write. A short write drops what was written and loops on the rest.
    if (written < 0 && errno != EINTR)
      error = errno;
    else if (written > 0)
      bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // A failure at close is kept only when nothing failed before it, so the error thrown is the
  // first one.
  if (::close(fd) != 0 && error == 0 && errno != EINTR)
    error = errno;
  if (error != 0)
    throw record_error("cannot write", shown, error);
}

std::string replay_command(const std::filesystem::path& script) {
  // The path is quoted for sh, so a path holding spaces or quotes reaches sh as a single argument.
  return "sh " + shell_quoted(path_text(script));
}

}  // namespace driver
