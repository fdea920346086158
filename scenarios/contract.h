// The contract cases, offered with SUITE_CONTRACT=1: each holds the tool to one
// more rule of the contract that the seven cases leave untried. Like the seven,
// each is a straight list of steps and checks that passes by returning and
// fails by throwing runner::Failure.
#pragma once

namespace scenarios {

void concurrent_delivers_are_all_shown_once();
void hook_check_after_a_drain_prints_nothing();
void hook_check_finds_the_agent_again_through_its_cache();
void hook_check_shows_a_message_once();
void hook_check_shows_each_body_exactly();
void hook_check_shows_messages_of_two_senders();
void hook_check_shows_only_its_own_sessions_messages();
void hook_idle_twice_sets_idle_ready_quietly();
void hooks_are_quiet_for_a_session_no_agent_holds();
void hooks_are_quiet_in_a_home_without_kivery();
void hooks_take_a_payload_as_a_host_sends_it();

}  // namespace scenarios
