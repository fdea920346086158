// How SQLite reaches a spool's files: only through the perch that holds them,
// opened once (os::Directory), never through the perch's path again. Every
// file SQLite opens there (the spool and the journal, WAL and shared-memory
// files beside it) is opened without following a link and without waiting
// (a FIFO would hold the open forever), and refused unless it is a regular
// file with no other link: a hard link would take the writes to a database
// elsewhere.
//
// POSIX: the perch becomes the working directory (the tool works in one perch
// at a time) and SQLite is handed names relative to it, which it keeps as
// they are; its open system call is wrapped to check what it opened. Windows:
// SQLite is handed the full name, and each file it opens is checked to lie in
// the perch, by the final path of what was opened.
#pragma once

#include <optional>
#include <string>

#include "kiv/os.h"

namespace kiv::perch_vfs {

// What to hand sqlite3_open_v2: the VFS (nullptr: the default) and the name.
struct Target {
  const char* vfs;
  std::string file;
};

// Points SQLite at the file `name` in `perch`, and forgets any earlier
// refusal. Throws std::system_error naming the perch.
Target aim(const os::Directory& perch, const std::string& name);

// Why SQLite was refused a file since the last aim(), naming it in full
// ("refusing to open ...: it is not a regular file"), or nothing.
std::optional<std::string> refusal();

}  // namespace kiv::perch_vfs
