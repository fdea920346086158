#include "kiv/spool_store.h"

#include <limits>
#include <utility>

#include "kiv/sqlite_db.h"

namespace kiv {
namespace {

constexpr char create_table_sql[] =
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            from_id TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
    "            delivered INTEGER NOT NULL DEFAULT 0\n"
    "        )";

// Keeps finding the pending rows cheap however many delivered rows pile up.
constexpr char create_pending_index_sql[] =
    "CREATE INDEX IF NOT EXISTS messages_pending ON messages (id) WHERE delivered = 0";

// Senders queue behind one another; a long wait beats a lost message.
constexpr std::chrono::milliseconds sender_lock_wait{30000};

constexpr std::int64_t delivered_state = 1;
constexpr std::int64_t expired_state = 2;

constexpr char spool_name[] = "spool.db";

// The spool in `perch`, or nothing when the perch has none: no message has
// been delivered to it yet.
std::unique_ptr<Database> existing_spool(const os::Directory& perch,
                                         std::chrono::milliseconds lock_wait) {
  if (!perch.contains(spool_name))
    return nullptr;
  return std::make_unique<Database>(perch, spool_name, Database::Open::existing, lock_wait);
}

bool has_messages_table(Database& db) {
  auto query = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'messages'");
  return query.step();
}

// Rows are named by their rowid: a spool made by another writer may hold ids
// that are no integers, or none.
void mark(Database& db, const std::vector<std::int64_t>& rowids, std::int64_t state) {
  auto update = db.prepare("UPDATE messages SET delivered = ?1 WHERE rowid = ?2");
  for (auto id : rowids) {
    update.bind(1, state);
    update.bind(2, id);
    update.step();
    update.reset();
  }
}

}  // namespace

bool has_expired(std::int64_t created_at, std::int64_t ttl_seconds, std::int64_t now) {
  if (ttl_seconds <= 0)
    return false;
  // now - created_at >= ttl_seconds, without overflow.
  if (created_at < 0 && now > std::numeric_limits<std::int64_t>::max() + created_at)
    return true;
  if (created_at > 0 && now < std::numeric_limits<std::int64_t>::min() + created_at)
    return false;
  return now - created_at >= ttl_seconds;
}

void queue_message(const os::Directory& perch, const std::string& from_id, const std::string& body,
                   std::int64_t created_at) {
  Database db(perch, spool_name, Database::Open::create, sender_lock_wait);
  // Take the write lock first: a transaction that starts by reading and then
  // wants to write can fail at once instead of waiting for other senders.
  db.execute("BEGIN IMMEDIATE");
  db.execute(create_table_sql);
  db.execute(create_pending_index_sql);
  auto insert = db.prepare(
      "INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (?1, ?2, ?3, 0)");
  insert.bind(1, from_id);
  insert.bind(2, body);
  insert.bind(3, created_at);
  insert.step();
  db.execute("COMMIT");
}

bool has_pending_messages(const os::Directory& perch, std::chrono::milliseconds lock_wait) {
  auto db = existing_spool(perch, lock_wait);
  if (!db || !has_messages_table(*db))
    return false;
  return db->prepare("SELECT 1 FROM messages WHERE delivered = 0 LIMIT 1").step();
}

SpoolDrain::SpoolDrain(const os::Directory& perch, std::int64_t now, std::size_t max_bytes,
                       std::chrono::milliseconds lock_wait)
    : db_(existing_spool(perch, lock_wait)) {
  if (!db_)
    return;
  db_->execute("BEGIN IMMEDIATE");
  in_transaction_ = true;
  if (!has_messages_table(*db_))
    return;
  db_->execute(create_pending_index_sql);

  std::vector<std::int64_t> live;
  std::vector<std::int64_t> expired;
  std::size_t taken_bytes = 0;
  auto pending = db_->prepare(
      "SELECT rowid, from_id, body, created_at, ttl_seconds FROM messages WHERE delivered = 0 "
      "ORDER BY rowid");
  while (pending.step()) {
    auto rowid = pending.column_int64(0);
    if (has_expired(pending.column_int64(3), pending.column_int64(4), now)) {
      expired.push_back(rowid);
      continue;
    }
    SpoolMessage message{rowid, pending.column_text(1), pending.column_text(2)};
    auto bytes = message.from_id.size() + message.body.size();
    if (!messages_.empty() && taken_bytes + bytes > max_bytes)
      break;  // left pending for the next drain
    taken_bytes += bytes;
    live.push_back(rowid);
    messages_.push_back(std::move(message));
  }
  mark(*db_, expired, expired_state);
  mark(*db_, live, delivered_state);
}

SpoolDrain::~SpoolDrain() {
  if (!in_transaction_)
    return;
  try {
    db_->execute("ROLLBACK");
  } catch (const SqliteError&) {
    // Closing the connection rolls back as well.
  }
}

void SpoolDrain::commit(std::chrono::milliseconds lock_wait) {
  if (!in_transaction_)
    return;
  db_->set_lock_wait(lock_wait);
  db_->execute("COMMIT");
  in_transaction_ = false;
}

}  // namespace kiv
