/*
 * Builds the suite's table of cases at compile time. Each case body becomes a
 * runner::CaseDescriptor that records its name, whether it is a contract case, and the place in
 * this table where it is listed. A static_assert keeps the table in strictly ascending byte order
 * of names, and registry() hands out a constant array of pointers to those descriptors.
 */
#include "suite/registry.h"

#include <array>
#include <cstddef>
#include <source_location>
#include <string_view>
#include <utility>

#include "scenarios/contract.h"
#include "scenarios/hook_chain.h"

namespace suite {
namespace {

// The body is a template argument, so the entry is fixed at compile time. The default `where` is
// evaluated at the caller, so each descriptor's position is the line of its own entry in the table
// below.
template <runner::CaseEntry Body>
constexpr runner::CaseDescriptor describe(
    std::string_view name, bool contract,
    std::source_location where = std::source_location::current()) {
  runner::CaseDescriptor descriptor;
  descriptor.name = name;
  descriptor.position = {where.file_name(), where.line(), where.column()};
  descriptor.contract = contract;
  descriptor.entry = Body;
  return descriptor;
}

// A case's descriptor, named after its body: one of the seven, or one of the
// contract cases, which only SUITE_CONTRACT offers.
#define HOOK_CHAIN_CASE(body) describe<&scenarios::body>(#body, false)
#define CONTRACT_CASE(body) describe<&scenarios::body>(#body, true)

constexpr std::array descriptors = {
    CONTRACT_CASE(concurrent_delivers_are_all_shown_once),
    HOOK_CHAIN_CASE(full_hook_chain_deliver_check_idle),
    CONTRACT_CASE(hook_check_after_a_drain_prints_nothing),
    HOOK_CHAIN_CASE(hook_check_clears_idle_ready),
    HOOK_CHAIN_CASE(hook_check_drains_pending_message),
    CONTRACT_CASE(hook_check_finds_the_agent_again_through_its_cache),
    HOOK_CHAIN_CASE(hook_check_no_messages_returns_empty),
    CONTRACT_CASE(hook_check_shows_a_message_once),
    CONTRACT_CASE(hook_check_shows_each_body_exactly),
    CONTRACT_CASE(hook_check_shows_messages_of_two_senders),
    CONTRACT_CASE(hook_check_shows_only_its_own_sessions_messages),
    HOOK_CHAIN_CASE(hook_idle_leaves_messages_for_poll),
    HOOK_CHAIN_CASE(hook_idle_sets_idle_ready),
    CONTRACT_CASE(hook_idle_twice_sets_idle_ready_quietly),
    CONTRACT_CASE(hooks_are_quiet_for_a_session_no_agent_holds),
    CONTRACT_CASE(hooks_are_quiet_in_a_home_without_kivery),
    CONTRACT_CASE(hooks_take_a_payload_as_a_host_sends_it),
    HOOK_CHAIN_CASE(session_cache_populated_on_lookup),
};

#undef CONTRACT_CASE
#undef HOOK_CHAIN_CASE

// The comparison is strict, so a duplicate name fails as well as a misplaced one. std::string_view
// compares bytes, so hook_idle_twice_... precedes hooks_are_... because '_' (0x5F) is below 's'
// (0x73).
constexpr bool names_ascend(const auto& table) {
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (!(table[i - 1].name < table[i].name)) {
      return false;
    }
  }
  return true;
}
static_assert(names_ascend(descriptors), "the cases must stand in ascending byte order of names");

// Expands to one pointer per index. The addresses are constant expressions because descriptors has
// static storage.
template <std::size_t... I>
constexpr auto addresses(std::index_sequence<I...>) {
  return std::array<const runner::CaseDescriptor*, sizeof...(I)>{&descriptors[I]...};
}

constexpr auto cases = addresses(std::make_index_sequence<descriptors.size()>());

}  // namespace

runner::Registry registry() noexcept {
  return cases;
}

}  // namespace suite
