// The tool's data layout: the data root, the kivery directory that holds one
// perch per agent, agent ids, and the agent records in the perches. The kivery
// and the perches are opened once, refusing links, and worked in through what
// was opened (os::Directory).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "kiv/os.h"

namespace kiv {

// RUZ_HOME, or else `.ruz` in the user's home directory. Throws
// std::runtime_error when neither is known.
std::filesystem::path data_root();

// `<root>/kivery`, as messages name it.
std::filesystem::path kivery_path(const std::filesystem::path& root);

// The kivery of `root`, or nothing when there is none; a link in its place is
// not followed. The root itself may be reached through links: it is the
// user's own set-up. Throws std::system_error naming what cannot be opened.
std::optional<os::Directory> open_kivery(const std::filesystem::path& root);

// An agent id names its perch, so it must be exactly one safe path component.
inline constexpr std::size_t max_agent_id_bytes = 128;
// The rule, as messages state it.
extern const std::string agent_id_rule;
bool is_safe_agent_id(std::string_view id);

// The perch of `agent_id`, a safe id, or nothing when the agent is not
// registered: no perch, or a link or no directory in its place.
std::optional<os::Directory> open_perch(const os::Directory& kivery, const std::string& agent_id);

// An agent record (`info.json`) holds about 150 bytes; a bigger one is refused
// unread, so that a huge file cannot stall every lookup.
inline constexpr std::size_t max_record_bytes = 64 * 1024;

// The session id an agent record's text holds. Throws std::runtime_error when
// the text is not a JSON object (or nests too deeply) or has no string
// `session_id`.
std::string session_id_in_record(std::string_view text);

// The agent whose record holds `session_id`: the session cache answers first
// and a hit is confirmed against the agent's record; on a miss or a stale hit
// the records are scanned and the cache is rewritten, dropping the entries
// whose agent cannot claim their session any more. The scan stops at
// `scan_until`, keeping what it learned in the cache; when it stops before it
// found the agent, it throws std::runtime_error saying so. Notes on records or
// caches that could not be used go to `diagnostics`.
std::optional<std::string> find_agent_for_session(const os::Directory& kivery,
                                                  const std::string& session_id,
                                                  std::chrono::steady_clock::time_point scan_until,
                                                  std::ostream& diagnostics);

}  // namespace kiv
