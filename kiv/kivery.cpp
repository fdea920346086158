#include "kiv/kivery.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "kiv/json_text.h"
#include "kiv/os.h"
#include "kiv/quote.h"
#include "kiv/session_cache.h"

namespace kiv {
namespace {

constexpr char kivery_name[] = "kivery";
constexpr char record_name[] = "info.json";

bool is_safe_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// The text of the agent's record, or nothing when the agent has no perch or
// its record cannot be read (a missing file, a link, a FIFO, one too big...),
// which is noted on `diagnostics`.
std::optional<std::string> readable_record(const os::Directory& kivery, const std::string& agent_id,
                                           std::ostream& diagnostics) {
  try {
    auto perch = open_perch(kivery, agent_id);
    if (!perch)
      return std::nullopt;
    auto text = perch->read_file(record_name, max_record_bytes);
    if (!text)
      throw std::runtime_error(quote((perch->path() / record_name).string()) + ": no such file");
    return text;
  } catch (const std::exception& problem) {
    diagnostics << "kiv: skipping agent " << quote(agent_id) << ": " << problem.what() << "\n";
  }
  return std::nullopt;
}

// The session id that the agent's record `text` holds; a text that is no
// record is noted on `diagnostics` and gives none.
std::optional<std::string> claimed_session(const os::Directory& kivery, const std::string& agent_id,
                                           std::string_view text, std::ostream& diagnostics) {
  try {
    return session_id_in_record(text);
  } catch (const std::exception& problem) {
    diagnostics << "kiv: skipping agent " << quote(agent_id) << ": "
                << quote((kivery.path() / agent_id / record_name).string()) << ": "
                << problem.what() << "\n";
  }
  return std::nullopt;
}

// The session id in the agent's record; a record that cannot be read is noted
// on `diagnostics` and gives none.
std::optional<std::string> readable_session_id(const os::Directory& kivery,
                                               const std::string& agent_id,
                                               std::ostream& diagnostics) {
  auto text = readable_record(kivery, agent_id, diagnostics);
  return text ? claimed_session(kivery, agent_id, *text, diagnostics) : std::nullopt;
}

// The bytes by which a record that holds `session_id` as a string without
// escapes shows it: the id between quotes. Nothing for an id that JSON writes
// only with escapes (a quote, a backslash, a control character).
std::optional<std::string> plain_json_string(std::string_view session_id) {
  for (unsigned char c : session_id) {
    if (c == '"' || c == '\\' || c < 0x20)
      return std::nullopt;
  }
  return "\"" + std::string(session_id) + "\"";
}

// Whether a record's text can claim the session whose plain_json_string is
// `plain`, without parsing it. In a text without a backslash every string is
// its own bytes between quotes, so a record claiming the session holds `plain`;
// a text with a backslash may spell the id with escapes (\u0041 for A), and
// only parsing it tells.
bool may_claim(std::string_view record, const std::optional<std::string>& plain) {
  if (record.find('\\') != std::string_view::npos)
    return true;
  return plain && record.find(*plain) != std::string_view::npos;
}

// The agent ids in the kivery, in order. The cache and other dot files are
// left out.
std::vector<std::string> agent_ids(const os::Directory& kivery) {
  auto names = kivery.entry_names();
  std::erase_if(names, [](const std::string& name) { return !is_safe_agent_id(name); });
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::filesystem::path data_root() {
  if (auto root = os::path_variable("RUZ_HOME"))
    return *root;
  if (auto home = os::home_directory())
    return *home / ".ruz";
  throw std::runtime_error("no data root: neither RUZ_HOME nor the home directory is set");
}

std::filesystem::path kivery_path(const std::filesystem::path& root) {
  return root / kivery_name;
}

std::optional<os::Directory> open_kivery(const std::filesystem::path& root) {
  std::error_code error;
  if (!std::filesystem::exists(root, error))
    return std::nullopt;
  return os::Directory::open(root).subdirectory(kivery_name);
}

const std::string agent_id_rule = "1 to " + std::to_string(max_agent_id_bytes) +
                                  " letters, digits, '-', '_' or '.', not starting with '.'";

bool is_safe_agent_id(std::string_view id) {
  if (id.empty() || id.size() > max_agent_id_bytes || id.front() == '.')
    return false;
  for (char c : id) {
    if (!is_safe_id_char(c))
      return false;
  }
  return true;
}

std::optional<os::Directory> open_perch(const os::Directory& kivery, const std::string& agent_id) {
  return kivery.subdirectory(agent_id);
}

std::string session_id_in_record(std::string_view text) {
  auto record = parse_json(text);
  if (!record.is_object())
    throw std::runtime_error("not a JSON object");
  auto session = record.find("session_id");
  if (session == record.end() || !session->is_string())
    throw std::runtime_error("no session_id text");
  return std::move(session->get_ref<std::string&>());
}

// A lookup that misses reads every record, in the order of the agent ids, and
// parses only those that may claim the session (may_claim): most records are
// passed over at the speed of a byte search, however large they are.
//
// A lookup that runs out of time (a cold disk, very many records) keeps what
// it learned: the cache entries it could check, and, until the session's
// agent is found, the agent the scan had reached, written as the session's
// entry. Such an entry fails its confirmation like any stale hit, and a stale
// hit scans from its agent on, around to where it began: every lookup takes
// the scan further, and the first to reach the agent caches it. (Only a scan
// that went all around knows that the agent it found is the smallest id
// claiming the session.)
//
// The other entries are checked on the same pass, by the same byte search: an
// entry is dropped when its agent is gone or its record cannot claim its
// session. One that may claim it is kept unparsed; should it be stale after
// all, its use fails its confirmation and scans.
std::optional<std::string> find_agent_for_session(const os::Directory& kivery,
                                                  const std::string& session_id,
                                                  std::chrono::steady_clock::time_point scan_until,
                                                  std::ostream& diagnostics) {
  auto cache = SessionCache::load(kivery, diagnostics);
  auto cached = cache.agent_of(session_id);
  if (cached && readable_session_id(kivery, *cached, diagnostics) == session_id) {
    return cached;
  }

  std::vector<std::string> agents;
  try {
    agents = agent_ids(kivery);
  } catch (const std::exception& problem) {
    diagnostics << "kiv: " << problem.what() << "\n";
  }
  std::multimap<std::string, std::string> sessions_cached;  // agent id -> session id
  for (const auto& [cached_session, cached_agent] : cache.entries()) {
    if (cached_session != session_id)
      sessions_cached.emplace(cached_agent, cached_session);
  }
  std::vector<std::string> forgotten;
  const auto plain = plain_json_string(session_id);

  std::set<std::string> claimants;
  const std::size_t start =
      cached ? static_cast<std::size_t>(std::lower_bound(agents.begin(), agents.end(), *cached) -
                                        agents.begin())
             : 0;
  std::size_t scanned = 0;
  for (; scanned < agents.size(); ++scanned) {
    if (std::chrono::steady_clock::now() >= scan_until)
      break;
    const auto& agent_id = agents[(start + scanned) % agents.size()];
    const auto [first, last] = sessions_cached.equal_range(agent_id);
    auto text = readable_record(kivery, agent_id, diagnostics);
    if (text && may_claim(*text, plain)) {
      const auto claimed = claimed_session(kivery, agent_id, *text, diagnostics);
      if (!claimed)
        text.reset();  // no record: it claims nothing
      else if (*claimed == session_id)
        claimants.insert(agent_id);
    }
    for (auto entry = first; entry != last; ++entry) {
      if (!text || !may_claim(*text, plain_json_string(entry->second)))
        forgotten.push_back(entry->second);
    }
    sessions_cached.erase(first, last);
  }
  const bool complete = scanned == agents.size();
  // The entries of agents that are gone, and, after a whole scan, of every
  // agent not met.
  for (const auto& [agent_id, entry_session] : sessions_cached) {
    if (complete || !std::binary_search(agents.begin(), agents.end(), agent_id))
      forgotten.push_back(entry_session);
  }

  std::optional<std::string> agent;
  if (!claimants.empty()) {
    agent = *claimants.begin();
    if (claimants.size() > 1) {
      diagnostics << "kiv: " << claimants.size() << " agents claim session " << quote(session_id)
                  << "; using " << quote(*agent) << "\n";
    }
  }

  // A scan that found nothing to forget, and either went all around without a
  // claimant it had not cached or reached no record at all (the time went on
  // reading a huge payload), has nothing to store: the session id is kept out
  // of the cache unless a record was read for it.
  const bool learned = complete ? agent || cached : scanned > 0;
  if (!learned && forgotten.empty()) {
    if (complete)
      return std::nullopt;
  } else {
    for (const auto& entry_session : forgotten)
      cache.forget(entry_session);
    if (agent)
      cache.remember(session_id, *agent);
    else if (complete)
      cache.forget(session_id);
    else if (scanned > 0)
      cache.remember(session_id, agents[(start + scanned) % agents.size()]);
    try {
      cache.store();
    } catch (const std::exception& problem) {
      diagnostics << "kiv: cannot update the session cache: " << problem.what() << "\n";
    }
  }
  if (!agent && !complete) {
    throw std::runtime_error("the lookup of session " + quote(session_id) +
                             " ran out of time after " + std::to_string(scanned) + " of " +
                             std::to_string(agents.size()) +
                             " agents; the next lookup goes on from there");
  }
  return agent;
}

}  // namespace kiv
