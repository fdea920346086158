/*
 * Wraps SQLite's C interface. Database opens one file through the perch VFS, sets its busy timeout
 * and runs parameterless SQL. Statement prepares, binds, steps and reads columns on a Database
 * that must outlive it. Every result code that is not the expected one goes through check or
 * error, which build a SqliteError naming the file, or the VFS's refusal when there is one.
 */
#include "kiv/sqlite_db.h"

#include <sqlite3.h>

#include "kiv/perch_vfs.h"
#include "kiv/quote.h"

namespace kiv {

Database::Database(const os::Directory& directory, const std::string& name, Open mode,
                   std::chrono::milliseconds lock_wait)
    : file_(directory.path() / name) {
  // The open goes to the file name and VFS that aim returns, not to the plain path kept in file_.
  const auto target = perch_vfs::aim(directory, name);
  // NOMUTEX drops SQLite's per-connection mutex, so one Database must not be used by two threads
  // at once.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (mode == Open::create)
    flags |= SQLITE_OPEN_CREATE;
  int result = sqlite3_open_v2(target.file.c_str(), &db_, flags, target.vfs);
  if (result != SQLITE_OK) {
    // A failed open may still hand back a handle: its message is read before it is closed.
    std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(result);
    sqlite3_close(db_);
    // Reset so that the handle is not closed a second time.
    db_ = nullptr;
    throw error("cannot open", message);
  }
  set_lock_wait(lock_wait);
}

void Database::set_lock_wait(std::chrono::milliseconds lock_wait) {
  check(sqlite3_busy_timeout(db_, static_cast<int>(lock_wait.count())), SQLITE_OK,
        "setting the busy timeout");
}

Database::~Database() {
  sqlite3_close(db_);
}

void Database::check(int result, int expected, const char* doing) const {
  if (result == expected)
    return;
  // The text reads, for example, "binding a number in <quoted file>: <SQLite message>".
  throw error(std::string(doing) + " in", sqlite3_errmsg(db_));
}

SqliteError Database::error(const std::string& what, const std::string& message) const {
  // A refusal from the VFS is reported instead of SQLite's less specific message.
  if (auto refusal = perch_vfs::refusal())
    return SqliteError(*refusal);
  return SqliteError(what + " " + quote(file_.string()) + ": " + message);
}

void Database::execute(const char* sql) {
  char* message = nullptr;
  int result = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (result == SQLITE_OK)
    return;
  std::string text = message != nullptr ? message : sqlite3_errstr(result);
  // The message was allocated by SQLite, so it is freed with sqlite3_free, and freeing null is
  // harmless.
  sqlite3_free(message);
  throw error(std::string("running \"") + sql + "\" in", text);
}

Statement Database::prepare(const char* sql) {
  return Statement(*this, sql);
}

Statement::Statement(Database& db, const char* sql) : db_(db) {
  db_.check(sqlite3_prepare_v2(db_.db_, sql, -1, &statement_, nullptr), SQLITE_OK,
            "preparing a statement");
}

Statement::~Statement() {
  sqlite3_finalize(statement_);
}

void Statement::bind(int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `text` may end right after the call; indexes
  // start at 1.
  db_.check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8),
            SQLITE_OK, "binding a text");
}

void Statement::bind(int index, std::int64_t number) {
  db_.check(sqlite3_bind_int64(statement_, index, number), SQLITE_OK, "binding a number");
}

bool Statement::step() {
  int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW)
    return true;
  // Any code other than SQLITE_ROW or SQLITE_DONE throws.
  db_.check(result, SQLITE_DONE, "running a statement");
  return false;
}

void Statement::reset() {
  sqlite3_reset(statement_);
  // reset alone keeps the old values bound; clearing sets them to NULL before the next use.
  sqlite3_clear_bindings(statement_);
}

std::int64_t Statement::column_int64(int index) {
  return sqlite3_column_int64(statement_, index);
}

std::string Statement::column_text(int index) {
  auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
  auto size = sqlite3_column_bytes(statement_, index);
  // A NULL column gives a null pointer and so an empty string; the size is read after the text, as
  // SQLite requires.
  return text != nullptr ? std::string(text, static_cast<size_t>(size)) : std::string();
}

}  // namespace kiv
