/*
 * Keeps a map from session id to agent id in the file ".session-cache" in the kivery directory.
 * load reads and parses the file once, remember and forget change only the map in memory, and
 * store writes the whole map back by an atomic replace. Any failure to read or parse gives an
 * empty cache rather than an error, so a damaged file is rebuilt on the next store.
 */
#include "kiv/session_cache.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "kiv/json_text.h"
#include "kiv/kivery.h"
#include "kiv/os.h"
#include "kiv/quote.h"

namespace kiv {

namespace {

constexpr char cache_file_name[] = ".session-cache";

// A rewrite takes milliseconds and a hook a few seconds at most: a temporary
// this old was left by a writer that died.
constexpr std::chrono::seconds stale_temporary_age{60};

}  // namespace

// Directory cannot be copied, so the cache keeps hold of the caller's kivery, and that directory
// must outlive the cache.
SessionCache::SessionCache(const os::Directory& kivery, Entries entries)
    : kivery_(kivery), entries_(std::move(entries)) {}

// A missing file silently gives an empty map. Any exception, such as a file over max_bytes, a link
// or bad JSON, gives an empty map and one diagnostic line naming the file.
SessionCache SessionCache::load(const os::Directory& kivery, std::ostream& diagnostics) {
  try {
    auto text = kivery.read_file(cache_file_name, max_bytes);
    return SessionCache(kivery, text ? parse(*text) : Entries{});
  } catch (const std::exception& problem) {
    diagnostics << "kiv: ignoring the session cache "
                << quote((kivery.path() / cache_file_name).string()) << ": " << problem.what()
                << "\n";
    return SessionCache(kivery, {});
  }
}

SessionCache::Entries SessionCache::parse(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.is_object())
    throw std::runtime_error("not a JSON object");
  Entries entries;
  // Entries whose value is not a string are dropped, so {"s1":"a","s2":7} loads as s1 alone. The
  // hint at the end suits keys that arrive in sorted order.
  for (auto& [session_id, agent_id] : parsed.items()) {
    if (agent_id.is_string())
      entries.emplace_hint(entries.end(), session_id, std::move(agent_id.get_ref<std::string&>()));
  }
  return entries;
}

std::string SessionCache::format(const Entries& entries) {
  // The output is compact, with non-ASCII text kept as it is, and invalid UTF-8 becomes U+FFFD
  // rather than throwing, so store cannot fail on a bad id.
  return nlohmann::json(entries).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> SessionCache::agent_of(const std::string& session_id) const {
  auto found = entries_.find(session_id);
  // A stored agent id that fails is_safe_agent_id reads as absent, but it stays in the map and is
  // written back by store.
  if (found == entries_.end() || !is_safe_agent_id(found->second))
    return std::nullopt;
  return found->second;
}

void SessionCache::remember(const std::string& session_id, const std::string& agent_id) {
  // A later remember for the same session replaces the earlier agent id.
  entries_[session_id] = agent_id;
}

void SessionCache::forget(const std::string& session_id) {
  entries_.erase(session_id);
}

void SessionCache::store() const {
  // Temporaries of the cache file older than 60 seconds are cleared first, then the whole map
  // replaces the file.
  kivery_.replace_file(cache_file_name, format(entries_), stale_temporary_age);
}

}  // namespace kiv
