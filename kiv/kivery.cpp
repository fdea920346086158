#include "kiv/kivery.h"

#include <map>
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

// The session id in the agent's record; a record that cannot be read is noted
// on `diagnostics` and gives none.
std::optional<std::string> readable_session_id(const os::Directory& kivery,
                                               const std::string& agent_id,
                                               std::ostream& diagnostics) {
  try {
    if (auto perch = open_perch(kivery, agent_id))
      return recorded_session_id(*perch);
  } catch (const std::exception& problem) {
    diagnostics << "kiv: skipping agent " << quote(agent_id) << ": " << problem.what() << "\n";
  }
  return std::nullopt;
}

// The session of every agent whose record can be read, by agent id: every
// claim in the kivery. Records that cannot be read are noted on `diagnostics`.
std::map<std::string, std::string> scan_records(const os::Directory& kivery,
                                                std::ostream& diagnostics) {
  std::map<std::string, std::string> claims;
  std::vector<std::string> names;
  try {
    names = kivery.entry_names();
  } catch (const std::exception& problem) {
    diagnostics << "kiv: " << problem.what() << "\n";
    return claims;
  }
  for (auto& agent_id : names) {
    if (!is_safe_agent_id(agent_id))
      continue;  // the cache and other dot files
    if (auto session_id = readable_session_id(kivery, agent_id, diagnostics))
      claims.emplace(std::move(agent_id), std::move(*session_id));
  }
  return claims;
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

std::string recorded_session_id(const os::Directory& perch) {
  auto file = perch.path() / record_name;
  auto text = perch.read_file(record_name, max_record_bytes);
  if (!text)
    throw std::runtime_error(quote(file.string()) + ": no such file");
  try {
    return session_id_in_record(*text);
  } catch (const std::exception& problem) {
    throw std::runtime_error(quote(file.string()) + ": " + problem.what());
  }
}

std::optional<std::string> find_agent_for_session(const os::Directory& kivery,
                                                  const std::string& session_id,
                                                  std::ostream& diagnostics) {
  auto cache = SessionCache::load(kivery, diagnostics);
  auto cached = cache.agent_of(session_id);
  if (cached && readable_session_id(kivery, *cached, diagnostics) == session_id) {
    return cached;
  }

  // A miss or a stale hit: every record is read, and the cache rewritten with
  // what they claim, so entries of past sessions do not pile up.
  auto claims = scan_records(kivery, diagnostics);
  std::optional<std::string> agent;
  size_t claimants = 0;
  for (const auto& [agent_id, claimed] : claims) {
    if (claimed != session_id)
      continue;
    if (!agent)
      agent = agent_id;  // the smallest id: the claims are in order
    ++claimants;
  }
  if (claimants > 1) {
    diagnostics << "kiv: " << claimants << " agents claim session " << quote(session_id)
                << "; using " << quote(*agent) << "\n";
  }

  if (!agent && !cached)
    return std::nullopt;  // nothing to remember or to forget
  cache.keep_only_claimed(claims);
  if (agent)
    cache.remember(session_id, *agent);
  try {
    cache.store();
  } catch (const std::exception& problem) {
    diagnostics << "kiv: cannot update the session cache: " << problem.what() << "\n";
  }
  return agent;
}

}  // namespace kiv
