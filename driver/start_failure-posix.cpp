// Start failures on POSIX: what execve's error means for the file at hand.
// ENOENT for a file that exists is its `#!` interpreter (or, for a program, its
// loader); ENOEXEC is a file the kernel cannot run; EACCES is a file without
// execute permission, a directory, or a file system mounted noexec.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "driver/path_text.h"
#include "driver/start_failure.h"

namespace driver {
namespace {

// The first bytes of a regular file: as much as the kernel reads to find a
// `#!` line. Empty when the file cannot be read. Never blocks on a FIFO.
std::string head_of(const std::filesystem::path& program) {
  const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return {};
  std::string head(256, '\0');
  std::size_t filled = 0;
  struct stat status;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    while (filled < head.size()) {
      const ssize_t got = ::read(fd, head.data() + filled, head.size() - filled);
      if (got > 0)
        filled += static_cast<std::size_t>(got);
      else if (got == 0 || errno != EINTR)
        break;
    }
  }
  ::close(fd);
  head.resize(filled);
  return head;
}

// The interpreter a `#!` line names, as the kernel reads it: the first word
// after "#!", up to a blank or the line's end. Nothing without a `#!` line.
std::optional<std::string> interpreter_of(std::string_view head) {
  if (!head.starts_with("#!"))
    return std::nullopt;
  std::string_view line = head.substr(2);
  line = line.substr(0, line.find('\n'));
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos)
    return std::string();
  line.remove_prefix(start);
  return std::string(line.substr(0, line.find_first_of(" \t")));
}

// The name a `#!` line that runs env hands it: the first word of what follows
// env that is no option (`-S python3 -u` gives python3), with a carriage
// return that ends the line kept. Nothing when the line does not run env.
std::optional<std::string> env_program_of(std::string_view head) {
  const std::optional<std::string> interpreter = interpreter_of(head);
  if (!interpreter || std::filesystem::path(*interpreter).filename() != "env")
    return std::nullopt;
  std::string_view rest = head.substr(head.find(*interpreter) + interpreter->size());
  rest = rest.substr(0, rest.find('\n'));
  for (;;) {
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos)
      return std::nullopt;
    rest.remove_prefix(start);
    const std::string_view word = rest.substr(0, rest.find_first_of(" \t"));
    if (!word.starts_with('-'))
      return std::string(word);
    rest.remove_prefix(word.size());
  }
}

// The first file called `name` in the directories of PATH, or nothing.
std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view directories = path != nullptr ? path : "";
  for (;;) {
    const std::size_t end = directories.find(':');
    const std::string_view directory = directories.substr(0, end);
    const std::string candidate =
        (directory.empty() ? std::string(".") : std::string(directory)) + "/" + name;
    struct stat status;
    if (::stat(candidate.c_str(), &status) == 0 && !S_ISDIR(status.st_mode))
      return candidate;
    if (end == std::string_view::npos)
      return std::nullopt;
    directories.remove_prefix(end + 1);
  }
}

bool exists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

std::string cause_of(int error, const std::filesystem::path& program) {
  struct stat status;
  if (::stat(program.c_str(), &status) != 0)
    return {};  // the file itself is missing: the description says it all
  if (S_ISDIR(status.st_mode))
    return "it is a directory";
  if (!S_ISREG(status.st_mode))
    return "it is not a regular file";
  if (error == EACCES && ::access(program.c_str(), X_OK) != 0)
    return "it is not executable";

  const std::string head = head_of(program);
  const std::optional<std::string> interpreter = interpreter_of(head);
  switch (error) {
    case ENOENT:
      if (interpreter && interpreter->ends_with('\r'))
        return "its #! line ends in a carriage return (Windows line ends)";
      if (interpreter && !exists(*interpreter))
        return "its #! line names the interpreter " + *interpreter + ", which does not exist";
      if (head.starts_with("\x7f"
                           "ELF"))
        return "it is a program whose loader (dynamic linker) this machine does not have";
      return {};
    case ENOEXEC:
      if (interpreter && interpreter->empty())
        return "its #! line names no interpreter";
      if (interpreter)
        return "its #! line names " + *interpreter + ", which is not a program for this machine";
      return "it is neither a program for this machine nor a script with a #! line";
    case EACCES: {
      if (interpreter && ::access(interpreter->c_str(), X_OK) != 0)
        return "its #! line names the interpreter " + *interpreter + ", which is not executable";
      struct statvfs file_system;
      if (::statvfs(program.c_str(), &file_system) == 0 && (file_system.f_flag & ST_NOEXEC) != 0)
        return "the file system it is on does not allow programs to run (mounted noexec)";
      return {};
    }
    default:
      return {};
  }
}

}  // namespace

std::string describe_start_failure(const std::system_error& error,
                                   const std::filesystem::path& program) {
  std::string description = error.what();
  if (const std::string cause = cause_of(error.code().value(), program); !cause.empty())
    description += "; " + cause;
  return description;
}

std::string describe_exit_cause(const std::filesystem::path& program,
                                std::optional<std::int32_t> exit_code,
                                std::string_view stderr_bytes) {
  if (exit_code != 126 && exit_code != 127)
    return {};
  const std::optional<std::string> name = env_program_of(head_of(program));
  if (!name || name->empty())
    return {};
  const bool carriage_return = name->ends_with('\r');
  const std::string plain = carriage_return ? name->substr(0, name->size() - 1) : *name;
  // The cause shows on standard error: env names what it could not run.
  if (plain.empty() || stderr_bytes.find(plain) == std::string_view::npos)
    return {};
  if (carriage_return)
    return "its #! line ends in a carriage return (Windows line ends)";
  if (name->find('/') != std::string::npos)
    return {};
  const std::optional<std::string> found = find_on_path(plain);
  if (*exit_code == 127 && !found)
    return "its #! line names the interpreter " + plain + " through env, which is not on PATH";
  if (*exit_code == 126 && found && ::access(found->c_str(), X_OK) != 0)
    return "its #! line names the interpreter " + plain + " through env, which is " + *found +
           " and not executable";
  return {};
}

}  // namespace driver
