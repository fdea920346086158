// A thin owner of SQLite connections and prepared statements. Every failure
// throws SqliteError with SQLite's message and the database file's path.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "kiv/os.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kiv {

class SqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Statement;

class Database {
 public:
  enum class Open { existing, create };

  // Opens the file `name` in `directory` read-write (creating it with
  // Open::create), reaching it and the files SQLite keeps beside it only
  // through `directory` (kiv/perch_vfs.h): a link, a FIFO or any other file
  // that is not a regular one with a single link is refused, and the error
  // names it. A locked database is waited for up to `lock_wait` before an
  // operation fails.
  Database(const os::Directory& directory, const std::string& name, Open mode,
           std::chrono::milliseconds lock_wait);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Waits up to `lock_wait` for a locked database from now on.
  void set_lock_wait(std::chrono::milliseconds lock_wait);

  // Runs one or more statements without parameters.
  void execute(const char* sql);
  Statement prepare(const char* sql);

  // Throws SqliteError for `result` when it is not `expected`.
  void check(int result, int expected, const char* doing) const;

 private:
  // "<what> <file>: <message>", or the refusal of a file that caused the
  // failure.
  SqliteError error(const std::string& what, const std::string& message) const;

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;

  friend class Statement;
};

class Statement {
 public:
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, const std::string& text);
  void bind(int index, std::int64_t number);
  // Advances to the next row; false when there is none left.
  bool step();
  void reset();
  std::int64_t column_int64(int index);
  std::string column_text(int index);

 private:
  Statement(Database& db, const char* sql);

  Database& db_;
  sqlite3_stmt* statement_ = nullptr;

  friend class Database;
};

}  // namespace kiv
