/*
 * Posts one message: both ids are checked, the recipient's perch is opened in the kivery under the
 * data root, standard input is queued there from the sender with the current time, and then the
 * has-messages sentinel is set. Problems go to diagnostics as exit statuses.
 */
#include "kiv/deliver.h"

#include "kiv/clock.h"
#include "kiv/exit_status.h"
#include "kiv/kivery.h"
#include "kiv/os.h"
#include "kiv/quote.h"
#include "kiv/sentinels.h"
#include "kiv/spool_store.h"

namespace kiv {
namespace {

bool check_id(const char* role, const std::string& id, std::ostream& diagnostics) {
  if (is_safe_agent_id(id))
    return true;
  diagnostics << "kiv deliver: invalid " << role << " id " << quote(id) << ": an agent id is "
              << agent_id_rule << "\n";
  return false;
}

}  // namespace

int deliver(const std::string& recipient, const std::string& sender, std::ostream& diagnostics) {
  // The sender is checked only once the recipient passes, so at most one bad id is reported.
  if (!check_id("recipient", recipient, diagnostics) || !check_id("sender", sender, diagnostics)) {
    return exit_usage;
  }
  try {
    const auto root = data_root();
    auto kivery = open_kivery(root);
    // A missing kivery and a missing perch end in the same no-such-agent message.
    auto perch = kivery ? open_perch(*kivery, recipient) : std::nullopt;
    if (!perch) {
      diagnostics << "kiv deliver: no such agent: " << quote(recipient) << " (no perch in "
                  << quote(kivery_path(root).string()) << ")\n";
      return exit_failed;
    }
    // Standard input is read only once the perch exists, so an unknown recipient leaves it unread.
    auto body = os::read_standard_input();
    queue_message(*perch, sender, body, seconds_since_epoch());
    // Set only after the commit: whoever sees it finds the message.
    perch->create_sentinel(has_messages_name);
    return exit_ok;
  } catch (const std::exception& problem) {
    diagnostics << "kiv deliver: " << problem.what() << "\n";
    return exit_failed;
  }
}

}  // namespace kiv
