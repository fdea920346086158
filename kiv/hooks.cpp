#include "kiv/hooks.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "kiv/answer.h"
#include "kiv/clock.h"
#include "kiv/deadline.h"
#include "kiv/exit_status.h"
#include "kiv/kivery.h"
#include "kiv/os.h"
#include "kiv/payload.h"
#include "kiv/quote.h"
#include "kiv/sentinels.h"
#include "kiv/spool_store.h"

namespace kiv {
namespace {

constexpr char default_event[] = "UserPromptSubmit";
// A host waits for its hooks: a spool another process keeps locked is given up
// on after this long, its messages left for the next check.
constexpr std::chrono::milliseconds hook_lock_wait{2000};
// Whatever else holds a hook up (a payload that never ends, a file system
// that does not answer), the host waits no longer than this.
#ifdef KIV_SLOW_BUILD
constexpr std::chrono::milliseconds hook_deadline{10000};
#else
constexpr std::chrono::milliseconds hook_deadline{2500};
#endif
// A wait for the lock ends this long before the deadline at the latest, so
// that a hook that gives up on a lock says why.
constexpr std::chrono::milliseconds deadline_margin{250};
// A lookup that scans the records stops this long before the deadline, to
// store what it learned and leave the hook time for its work.
constexpr std::chrono::milliseconds lookup_margin = hook_deadline * 2 / 5;
// One answer carries at most this much of senders and bodies (always at least
// one message): a big backlog is shown over several checks, each one quick.
constexpr std::size_t answer_max_bytes = 1 << 20;

struct HookTarget {
  os::Directory perch;
  std::string event_name;
  Deadline& deadline;
};

std::optional<HookTarget> find_target(Deadline& deadline, std::ostream& diagnostics) {
  auto payload = parse_payload(os::read_standard_input());
  auto session_id = session_id_of(payload, diagnostics);
  if (!session_id) {
    diagnostics << "kiv: no session id: the payload has no session_id and KIV_SESSION_ID is "
                   "not set\n";
    return std::nullopt;
  }
  const auto root = data_root();
  auto kivery = open_kivery(root);
  auto agent_id = kivery ? find_agent_for_session(*kivery, *session_id,
                                                  deadline.end() - lookup_margin, diagnostics)
                         : std::nullopt;
  auto perch = agent_id ? open_perch(*kivery, *agent_id) : std::nullopt;
  if (!perch) {
    diagnostics << "kiv: no agent in " << quote(kivery_path(root).string())
                << " is registered for session " << quote(*session_id) << "\n";
    return std::nullopt;
  }
  return HookTarget{std::move(*perch),
                    text_member(payload, "hook_event_name").value_or(default_event), deadline};
}

std::chrono::milliseconds lock_wait(const Deadline& deadline) {
  return std::clamp(deadline.remaining() - deadline_margin, std::chrono::milliseconds::zero(),
                    hook_lock_wait);
}

void note_failure(std::ostream& diagnostics, const char* hook, const std::exception& problem) {
  diagnostics << "kiv " << hook << ": " << problem.what() << "\n";
}

// Runs `body`, turning every exception into a note: the hook still succeeds.
template <typename Body>
int run_hook(const char* hook, std::ostream& diagnostics, Body body) {
  Deadline deadline(hook_deadline, std::string("kiv ") + hook + ": gave up after " +
                                       std::to_string(hook_deadline.count()) +
                                       " ms; any messages stay pending\n");
  try {
    if (auto target = find_target(deadline, diagnostics))
      body(*target);
  } catch (const std::exception& problem) {
    note_failure(diagnostics, hook, problem);
  } catch (...) {
    diagnostics << "kiv " << hook << ": unexpected failure\n";
  }
  return exit_ok;
}

// The answer is written outside any held step: a host that does not read it
// cannot keep the hook past its deadline. The write ends this long before the
// deadline, leaving time for the commit and the sentinel after it.
std::chrono::steady_clock::time_point answer_until(const Deadline& deadline) {
  return deadline.end() - deadline_margin;
}

// Hands the pending messages to the host. The rows are marked delivered
// first, then the answer is written in full, then the drain commits: a
// failure before the commit, a host that does not take the whole answer in
// time included, rolls back and leaves the messages pending. Returns the
// deadline's hold once the drain has committed, nothing when it did not: the
// step from the answer's end to the commit is held, and so is what follows
// the commit until the caller lets go.
std::optional<std::unique_lock<std::mutex>> drain_spool(const HookTarget& target,
                                                        std::ostream& diagnostics) {
  bool answered = false;
  try {
    SpoolDrain drain(target.perch, seconds_since_epoch(), answer_max_bytes,
                     lock_wait(target.deadline));
    if (!drain.messages().empty()) {
      const auto answer = format_answer(target.event_name, drain.messages());
      const auto written = os::write_standard_output(answer, answer_until(target.deadline));
      if (written.bytes != answer.size()) {
        if (written.out_of_time) {
          diagnostics << "kiv hook-check: the host took " << written.bytes << " of the answer's "
                      << answer.size() << " bytes in the time left; the messages stay pending\n";
        } else {
          diagnostics << "kiv hook-check: cannot write the answer; the messages stay pending\n";
        }
        return std::nullopt;
      }
      answered = true;
    }
    // From here the deadline waits: the commit waits for a lock no longer than
    // the time left.
    auto held = target.deadline.hold();
    drain.commit(std::min(target.deadline.remaining(), hook_lock_wait));
    return held;
  } catch (const std::exception& problem) {
    note_failure(diagnostics, "hook-check", problem);
    diagnostics << (answered ? "kiv hook-check: the messages shown stay pending\n"
                             : "kiv hook-check: the messages stay pending\n");
    return std::nullopt;
  }
}

// Clears .has-messages after a committed drain, then sets it again if a
// message is pending by now (a deliver that committed during the drain). Set
// whenever it cannot be told, the time left included. Runs held: the deadline
// does not cut in between, nor between the commit and this. Any note says
// that the drain committed.
void clear_has_messages(const HookTarget& target, std::ostream& diagnostics) {
  auto note = [&](const std::exception& problem) {
    note_failure(diagnostics, "hook-check", problem);
    diagnostics << "kiv hook-check: the drain committed: the messages shown are delivered\n";
  };
  try {
    target.perch.remove_sentinel(has_messages_name);
  } catch (const std::exception& problem) {
    note(problem);
  }
  bool pending = true;
  try {
    pending = has_pending_messages(target.perch, lock_wait(target.deadline));
  } catch (const std::exception& problem) {
    note(problem);
  }
  try {
    if (pending)
      target.perch.create_sentinel(has_messages_name);
  } catch (const std::exception& problem) {
    note(problem);
  }
}

void check(const HookTarget& target, std::ostream& diagnostics) {
  try {
    target.perch.remove_sentinel(idle_ready_name);
  } catch (const std::exception& problem) {
    note_failure(diagnostics, "hook-check", problem);
  }
  // .has-messages is touched only after the commit: a hook that fails or dies
  // before it leaves the sentinel as it found it, true while rows are pending.
  if (auto held = drain_spool(target, diagnostics)) {
    clear_has_messages(target, diagnostics);
    // The work is done: a deadline that passed meanwhile must not add a note
    // that the messages stay pending.
    target.deadline.stop();
  }
}

}  // namespace

int hook_check(std::ostream& diagnostics) {
  return run_hook("hook-check", diagnostics,
                  [&](const HookTarget& target) { check(target, diagnostics); });
}

int hook_idle(std::ostream& diagnostics) {
  return run_hook("hook-idle", diagnostics,
                  [](const HookTarget& target) { target.perch.create_sentinel(idle_ready_name); });
}

}  // namespace kiv
