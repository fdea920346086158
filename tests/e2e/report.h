// The Suite's pretty report as the end-to-end tests compare it: what varies
// from run to run normalised away, and the report a run should print.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// The cases, in the order the Suite starts them.
inline constexpr auto case_names = std::to_array<std::string_view>({
    "full_hook_chain_deliver_check_idle",
    "hook_check_clears_idle_ready",
    "hook_check_drains_pending_message",
    "hook_check_no_messages_returns_empty",
    "hook_idle_leaves_messages_for_poll",
    "hook_idle_sets_idle_ready",
    "session_cache_populated_on_lookup",
});

// Replaces the elapsed time with "<elapsed>", the thread id and check position
// of a failure notice with "<tid>" and "<line>:<col>", drops the backtrace note,
// and writes each sandbox home under `temp_dir` as "<home>"; on Windows every
// backslash becomes a forward slash. With `sort_results` the per-case lines are
// sorted, since with several workers they come in order of completion.
std::string normalise(std::string report, std::string_view temp_dir, bool sort_results);

// The cases a run with SUITE_CONTRACT=1 starts, in order: the seven and the
// contract cases, as the registry holds them.
std::vector<std::string_view> contract_run_names();

// The normalised report of a run of all the cases (with `contract`, of the
// contract cases too) in which at most one case, `failing_case`, fails with
// `message`.
std::string expected_report(std::string_view failing_case = {}, std::string_view message = {},
                            bool contract = false);

}  // namespace e2e
