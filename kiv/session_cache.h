// The kivery-wide session cache `.session-cache`: a compact JSON object that
// maps session ids to agent ids, {"<session id>":"<agent id>",...}.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kiv {

class SessionCache {
 public:
  // Session id -> agent id.
  using Entries = std::map<std::string, std::string>;

  // Loads the cache of `kivery`. A missing cache is empty; an unreadable or
  // malformed one is noted on `diagnostics` and treated as empty.
  static SessionCache load(const std::filesystem::path& kivery, std::ostream& diagnostics);

  // The entries of a cache's text: the text members of its one JSON object,
  // other members skipped. Throws std::runtime_error when the text is not a
  // JSON object, or nests too deeply.
  static Entries parse(std::string_view text);
  // The cache's text for `entries`: compact JSON, keys in order, bytes that
  // are not UTF-8 replaced by U+FFFD.
  static std::string format(const Entries& entries);

  // The cached agent id of `session_id`, if it is a safe agent id.
  std::optional<std::string> agent_of(const std::string& session_id) const;

  void remember(const std::string& session_id, const std::string& agent_id);
  void forget(const std::string& session_id);
  // Drops every entry whose agent does not claim its session in `claims`
  // (agent id -> the session id its record holds).
  void keep_only_claimed(const std::map<std::string, std::string>& claims);

  // Rewrites the cache file atomically. Throws std::system_error on failure.
  void store() const;

 private:
  SessionCache(std::filesystem::path file, Entries entries);

  std::filesystem::path file_;
  Entries entries_;
};

}  // namespace kiv
