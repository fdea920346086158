#include "kiv/session_cache.h"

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
}

SessionCache::SessionCache(std::filesystem::path file, Entries entries)
    : file_(std::move(file)), entries_(std::move(entries)) {}

SessionCache SessionCache::load(const std::filesystem::path& kivery, std::ostream& diagnostics) {
  auto file = kivery / cache_file_name;
  if (os::entry_kind(file) == os::EntryKind::missing)
    return SessionCache(file, {});
  try {
    return SessionCache(file, parse(os::read_regular_file(file)));
  } catch (const std::exception& problem) {
    diagnostics << "kiv: ignoring the session cache " << quote(file.string()) << ": "
                << problem.what() << "\n";
    return SessionCache(file, {});
  }
}

SessionCache::Entries SessionCache::parse(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.is_object())
    throw std::runtime_error("not a JSON object");
  Entries entries;
  for (auto& [session_id, agent_id] : parsed.items()) {
    if (agent_id.is_string())
      entries.emplace_hint(entries.end(), session_id, std::move(agent_id.get_ref<std::string&>()));
  }
  return entries;
}

std::string SessionCache::format(const Entries& entries) {
  return nlohmann::json(entries).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> SessionCache::agent_of(const std::string& session_id) const {
  auto found = entries_.find(session_id);
  if (found == entries_.end() || !is_safe_agent_id(found->second))
    return std::nullopt;
  return found->second;
}

void SessionCache::remember(const std::string& session_id, const std::string& agent_id) {
  entries_[session_id] = agent_id;
}

void SessionCache::forget(const std::string& session_id) {
  entries_.erase(session_id);
}

void SessionCache::keep_only_claimed(const std::map<std::string, std::string>& claims) {
  std::erase_if(entries_, [&](const auto& entry) {
    auto claim = claims.find(entry.second);
    return claim == claims.end() || claim->second != entry.first;
  });
}

void SessionCache::store() const {
  os::replace_file_atomically(file_, format(entries_));
}

}  // namespace kiv
