// The few operating-system services the tool needs, behind one seam:
// os-posix.cpp on POSIX systems, os-win32.cpp on Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::os {

// Sets up the process for its work: binary standard streams, and a broken
// standard output reported as a write error rather than a fatal signal.
void prepare_process();

// The program's arguments, the program's name first, as UTF-8 text on Windows
// (whatever the code page) and as given on POSIX.
std::vector<std::string> arguments(int argc, char** argv);

// The value of an environment variable, or nothing when it is unset or empty:
// UTF-8 text on Windows, the bytes as set on POSIX.
std::optional<std::string> environment_variable(const char* name);

// The value of an environment variable as a path, built from the variable's
// own form (UTF-16 on Windows), or nothing when it is unset or empty.
std::optional<std::filesystem::path> path_variable(const char* name);

// The user's home directory: HOME on POSIX, USERPROFILE on Windows.
std::optional<std::filesystem::path> home_directory();

// A directory opened once. The entries in it are reached through what was
// opened, never by its path again: a directory swapped for a link after it was
// opened changes nothing. Its path serves messages only. On Windows the
// directory is held open without leave to delete it, so that it cannot be
// renamed or replaced while the tool works in it, and each file opened in it
// is checked to be there.
class Directory {
 public:
#ifdef _WIN32
  using Native = void*;
#else
  using Native = int;
#endif

  // Opens `path`, through any links on the way: the data root is the user's
  // own set-up. Throws std::system_error naming the path.
  static Directory open(const std::filesystem::path& path);

  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&&) = delete;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  const std::filesystem::path& path() const {
    return path_;
  }
  Native native() const {
    return native_;
  }

  // Opens the subdirectory `name` itself; nothing when there is none, or when
  // the entry is a link (never followed) or no directory. Throws
  // std::system_error naming the path on any other failure.
  std::optional<Directory> subdirectory(const std::string& name) const;

  // Whether there is an entry `name`, of whatever kind (a link is not
  // followed). An entry that cannot be inspected counts as none.
  bool contains(const std::string& name) const;

  // The names of the entries, "." and ".." left out, in no particular order.
  // Throws std::system_error naming the path.
  std::vector<std::string> entry_names() const;

  // The content of the regular file `name`, or nothing when there is no
  // entry of that name. A link there is refused, not followed; a FIFO or
  // device is refused without waiting for a writer; a file of more than
  // `max_bytes` is refused unread. Throws std::runtime_error naming the path.
  std::optional<std::string> read_file(const std::string& name, std::size_t max_bytes) const;

  // Creates the empty file `name` in one atomic step. An existing regular
  // file or directory of that name is left as it is; a link, FIFO, socket or
  // device of that name is replaced by the file, never followed or opened.
  // Throws std::system_error naming the path on failure.
  void create_sentinel(const std::string& name) const;

  // Removes the entry `name` without following links: a link is removed
  // itself, an empty directory is removed too. Returns whether anything was
  // there. Throws std::system_error naming the path on failure.
  bool remove_sentinel(const std::string& name) const;

#ifdef _WIN32
  // Whether the open `file` is the entry `name` of this directory, by the
  // final paths of both: a link on the way would lead elsewhere.
  bool holds(Native file, const std::string& name) const;
#endif

  // Replaces the file `name` with one holding `content`: writes a temporary
  // file `<name>.XXXXXX` beside it and renames it over the file, so a reader
  // sees either the old or the new content, never a part. Temporaries of
  // `name` older than `stale_after`, left by a writer that died, are removed
  // first. Throws std::system_error naming the path on failure.
  void replace_file(const std::string& name, const std::string& content,
                    std::chrono::seconds stale_after) const;

 private:
  Directory(std::filesystem::path path, Native native);

  // Removes the temporaries of `name` older than `stale_after` (os.cpp).
  void remove_stale_temporaries(const std::string& name, std::chrono::seconds stale_after) const;
  // Removes the regular file `entry` if it was last written at least
  // `stale_after` ago.
  void remove_if_stale(const std::string& entry, std::chrono::seconds stale_after) const;

  // Shared by both platforms (os.cpp): the name of a new temporary for
  // `name`, whether `entry` is one, and the refusal of a file too big to read.
  static std::string temporary_name(const std::string& name);
  static bool is_temporary_of(std::string_view entry, std::string_view name);
  static std::runtime_error too_big(const std::filesystem::path& path, std::uintmax_t size,
                                    std::size_t max_bytes);

  std::filesystem::path path_;
  Native native_;
};

// Reads standard input to its end.
std::string read_standard_input();

// How much of a text reached standard output.
struct Written {
  std::size_t bytes = 0;     // all of the text when it was written whole
  bool out_of_time = false;  // stopped at the time given, not by an error
};

// Writes `text` to standard output, waiting for its reader no later than
// `until`: a pipe (or on POSIX a socket or terminal) that has not taken the
// text by then ends the write there. The stream is left as the host made it
// (its flags and mode are shared with the host). A write that blocks all the
// same (a terminal that takes less than it said it would) is ended with the
// process by the hook's deadline (kiv/deadline.h).
Written write_standard_output(std::string_view text, std::chrono::steady_clock::time_point until);

}  // namespace kiv::os
