// The kivery-wide session cache `.session-cache`: a compact JSON object that
// maps session ids to agent ids, {"<session id>":"<agent id>",...}.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "kiv/os.h"

namespace kiv {

class SessionCache {
 public:
  // Session id -> agent id.
  using Entries = std::map<std::string, std::string>;

  // A cache holds one entry per agent at most, some 60 bytes each: a bigger
  // one is refused unread, and rewritten at the next miss.
  static constexpr std::size_t max_bytes = 1 << 20;

  // Loads the cache of `kivery`, which must outlive it. A missing cache is
  // empty; an unreadable, malformed or oversized one is noted on
  // `diagnostics` and treated as empty.
  static SessionCache load(const os::Directory& kivery, std::ostream& diagnostics);

  // The entries of a cache's text: the text members of its one JSON object,
  // other members skipped. Throws std::runtime_error when the text is not a
  // JSON object, or nests too deeply.
  static Entries parse(std::string_view text);
  // The cache's text for `entries`: compact JSON, keys in order, bytes that
  // are not UTF-8 replaced by U+FFFD.
  static std::string format(const Entries& entries);

  // The cached agent id of `session_id`, if it is a safe agent id.
  std::optional<std::string> agent_of(const std::string& session_id) const;

  const Entries& entries() const { return entries_; }
  void remember(const std::string& session_id, const std::string& agent_id);
  void forget(const std::string& session_id);

  // Rewrites the cache file atomically, removing the temporaries of writers
  // that died. Throws std::system_error on failure.
  void store() const;

 private:
  SessionCache(const os::Directory& kivery, Entries entries);

  const os::Directory& kivery_;
  Entries entries_;
};

}  // namespace kiv
