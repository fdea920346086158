/*
 * Reads and writes an agent's spool.db directly through the SQLite C API, so tests can act as the
 * sender or inspect what the tool left behind. Every public function opens its own connection with
 * open() and closes it when it returns, through the Db and Stmt unique_ptr aliases, except
 * SpoolLock, which keeps its connection until release. The messages table is created from a
 * fixture constant rather than from the tool's own code. Every SQLite result goes through check(),
 * which turns an unexpected code into std::runtime_error carrying the connection's error message.
 */
#include "tests/kiv/support/spool.h"

#include "driver/process.h"
#include "fixture/spool.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace kiv_test {
namespace {

// The table as the sender (the Suite) creates it: a header constant, no link to the Suite.
const std::string create_table_sql(fixture::messages_table_text);

using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
using Stmt = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// expected defaults to SQLITE_OK; stepping an insert passes SQLITE_DONE, and stepping a query
// passes SQLITE_ROW.
void check(sqlite3* db, int result, int expected = SQLITE_OK) {
  if (result != expected)
    throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

Db open(const std::filesystem::path& perch) {
  sqlite3* raw = nullptr;
  // sqlite3_open can hand back a handle even when it fails, so the handle is wrapped before the
  // check to make sure it is closed on every path.
  int result = sqlite3_open(driver::path_text(perch / "spool.db").c_str(), &raw);
  Db db(raw, &sqlite3_close);
  check(db.get(), result);
  // A 30000 ms timeout lets a connection wait up to 30 seconds for a lock held elsewhere, such as
  // by a SpoolLock, instead of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db.get(), 30000);
  return db;
}

Stmt prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  // A length of -1 makes SQLite read the SQL up to its terminating NUL.
  check(db, sqlite3_prepare_v2(db, sql, -1, &raw, nullptr));
  return Stmt(raw, &sqlite3_finalize);
}

void insert(sqlite3* db, sqlite3_stmt* statement, const SpoolRow& row) {
  // Resetting first lets one prepared statement be reused for every row.
  sqlite3_reset(statement);
  // SQLITE_TRANSIENT makes SQLite copy the text, which matters because fill_spool passes a
  // temporary row that dies after the call.
  sqlite3_bind_text(statement, 1, row.from_id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, row.body.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(statement, 3, row.created_at);
  sqlite3_bind_int64(statement, 4, row.ttl_seconds);
  sqlite3_bind_int64(statement, 5, row.delivered);
  check(db, sqlite3_step(statement), SQLITE_DONE);
}

// The parameters ?1 to ?5 match the bind indexes used in insert.
constexpr char insert_sql[] =
    "INSERT INTO messages (from_id, body, created_at, ttl_seconds, delivered) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";

}  // namespace

void write_spool(const std::filesystem::path& perch, const std::vector<SpoolRow>& rows) {
  auto db = open(perch);
  check(db.get(), sqlite3_exec(db.get(), create_table_sql.c_str(), nullptr, nullptr, nullptr));
  auto statement = prepare(db.get(), insert_sql);
  // No transaction is opened here, so each insert commits on its own.
  for (const auto& row : rows)
    insert(db.get(), statement.get(), row);
}

void fill_spool(const std::filesystem::path& perch, int delivered, int pending) {
  auto db = open(perch);
  check(db.get(), sqlite3_exec(db.get(), create_table_sql.c_str(), nullptr, nullptr, nullptr));
  check(db.get(), sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr));
  auto statement = prepare(db.get(), insert_sql);
  // For example, delivered 2 and pending 3 give "message 0" to "message 4", where the first two
  // have delivered = 1 and the last three have 0.
  for (int i = 0; i < delivered + pending; ++i) {
    insert(db.get(), statement.get(),
           {"sender", "message " + std::to_string(i), 0, 0, i < delivered ? 1 : 0});
  }
  // If an insert throws, COMMIT is never reached and closing the connection rolls back the whole
  // batch.
  check(db.get(), sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr));
}

SpoolLock::SpoolLock(const std::filesystem::path& perch) {
  auto db = open(perch);
  // BEGIN IMMEDIATE takes the write lock at once instead of waiting for the first write; if it
  // fails, the Db wrapper closes the connection.
  check(db.get(), sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  // Ownership moves from the unique_ptr to db_, so the connection, and with it the lock, outlives
  // the constructor.
  db_ = db.release();
}

SpoolLock::~SpoolLock() {
  release();
}

void SpoolLock::release() {
  sqlite3_close(db_);  // rolls back the open transaction
  // sqlite3_close on a null pointer does nothing, so calling release again, or destroying the
  // object after release, has no further effect.
  db_ = nullptr;
}

void run_sql(const std::filesystem::path& perch, const std::string& sql) {
  auto db = open(perch);
  // sqlite3_exec runs every statement in the text in turn.
  check(db.get(), sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr));
}

std::vector<SpoolRow> read_spool(const std::filesystem::path& perch) {
  auto db = open(perch);
  auto query = prepare(db.get(),
                       "SELECT from_id, body, created_at, ttl_seconds, delivered FROM messages "
                       "ORDER BY id");
  std::vector<SpoolRow> rows;
  // The loop stops at the first result other than SQLITE_ROW.
  while (sqlite3_step(query.get()) == SQLITE_ROW) {
    auto text = [&](int column) {
      // The length comes from sqlite3_column_bytes, called after sqlite3_column_text, so a body
      // with an embedded NUL is kept whole.
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(query.get(), column)),
                         static_cast<size_t>(sqlite3_column_bytes(query.get(), column)));
    };
    rows.push_back({text(0), text(1), sqlite3_column_int64(query.get(), 2),
                    sqlite3_column_int64(query.get(), 3), sqlite3_column_int64(query.get(), 4)});
  }
  return rows;
}

std::int64_t count_rows(const std::filesystem::path& perch, std::int64_t delivered) {
  auto db = open(perch);
  auto query = prepare(db.get(), "SELECT COUNT(*) FROM messages WHERE delivered = ?1");
  sqlite3_bind_int64(query.get(), 1, delivered);
  // COUNT(*) always yields exactly one row, even when no row matches, in which case the count is
  // 0.
  check(db.get(), sqlite3_step(query.get()), SQLITE_ROW);
  return sqlite3_column_int64(query.get(), 0);
}

}  // namespace kiv_test
