// A kiv tool with one fault. It runs the bundled kiv with the same arguments,
// standard input and environment, passes its output and exit code through, and
// then spoils the result the way the fault named by KIV_FAULT says. Each fault
// hits one case only, by the session id (hooks) or the recipient (deliver) it
// sees, so the other cases of a Suite run still meet a sound tool. Without
// KIV_FAULT, or with KIV_FAULT=none, it is the bundled tool.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/kiv_command.h"
#include "driver/process.h"
#include "tests/support/test_tool.h"

namespace {

namespace fs = std::filesystem;

// One run of the tool as the fault sees and changes it.
struct Run {
  std::string subcommand;
  std::string target;  // KIV_SESSION_ID for hooks, the recipient for deliver
  std::string sender;  // deliver's second argument
  std::string input;
  fs::path kivery;  // $RUZ_HOME/kivery
  std::optional<int> exit_code;
  std::string out;
  std::string err;

  fs::path perch(std::string_view agent) const { return kivery / agent; }
};

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  file.close();
  if (!file) {
    throw std::runtime_error("cannot write " + driver::path_text(path));
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

void execute_sql(const fs::path& database, const char* statement) {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(driver::path_text(database).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, 30000);  // faulty delivers may write at once
    rc = sqlite3_exec(db, statement, nullptr, nullptr, nullptr);
  }
  std::string error = sqlite3_errmsg(db);
  sqlite3_close(db);
  if (rc != SQLITE_OK) {
    throw std::runtime_error(driver::path_text(database) + ": " + error);
  }
}

void move_messages_out_of_inbox(const fs::path& perch) {
  fs::create_directories(perch / "delivered");
  for (const auto& entry : fs::directory_iterator(perch / "inbox")) {
    fs::rename(entry.path(), perch / "delivered" / entry.path().filename());
  }
}

// An answer as another tool may well write it: indented over several lines,
// with quote marks in the texts left as they are rather than as entities.
void pretty_print(std::string& answer) {
  if (answer.find_first_not_of(" \t\r\n") == std::string::npos) {
    return;
  }
  auto json = nlohmann::ordered_json::parse(answer);
  std::function<void(nlohmann::ordered_json&)> unescape = [&](nlohmann::ordered_json& value) {
    if (value.is_string()) {
      std::string text = value.get<std::string>();
      for (const auto& [entity, plain] : {std::pair{"&quot;", "\""}, std::pair{"&apos;", "'"}}) {
        for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at)) {
          text.replace(at, std::string_view(entity).size(), plain);
        }
      }
      value = text;
    } else {
      for (auto& member : value) {
        unescape(member);
      }
    }
  };
  unescape(json);
  answer = json.dump(4) + "\n";
}

// The answer as an XML escaper such as Go's encoding/xml writes it: quotes,
// tabs and line feeds in its texts as character references.
void escape_with_references(std::string& answer) {
  if (answer.find_first_not_of(" \t\r\n") == std::string::npos) {
    return;
  }
  auto json = nlohmann::ordered_json::parse(answer);
  std::function<void(nlohmann::ordered_json&)> escape = [&](nlohmann::ordered_json& value) {
    if (value.is_string()) {
      std::string text;
      for (std::string_view rest = value.get_ref<const std::string&>(); !rest.empty();) {
        if (rest.starts_with("&quot;") || rest.starts_with("&apos;")) {
          text += rest[1] == 'q' ? "&#34;" : "&#39;";
          rest.remove_prefix(6);
          continue;
        }
        text += rest[0] == '\t' ? "&#x9;" : rest[0] == '\n' ? "&#xA;" : std::string(1, rest[0]);
        rest.remove_prefix(1);
      }
      value = text;
    } else {
      for (auto& member : value) {
        escape(member);
      }
    }
  };
  escape(json);
  answer = json.dump() + "\n";
}

// A deliver that waits until all eight concurrent delivers to the agent have
// stored their messages, then rewrites the spool from what it holds of its own,
// as a tool without a lock that reads, adds and writes back a whole store
// does: each write drops the messages the others stored meanwhile. One deliver
// at a time never meets another, and would wait in vain for them.
void overwrite_once_all_delivered(Run& r) {
  const fs::path perch = r.perch(r.target);
  write_file(perch / (".faulty-delivered-" + r.sender), "");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    int stored = 0;
    for (const auto& entry : fs::directory_iterator(perch)) {
      stored += entry.path().filename().string().starts_with(".faulty-delivered-");
    }
    if (stored == 8) {
      break;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  execute_sql(perch / "spool.db",
              ("DELETE FROM messages WHERE from_id != '" + r.sender + "'").c_str());
}

// A marker the fault leaves on a run, so that a later run knows it is not the first.
bool seen_before(const fs::path& marker) {
  if (fs::exists(marker)) {
    return true;
  }
  write_file(marker, "");
  return false;
}

struct Fault {
  std::string_view name;
  std::string_view subcommand;
  std::string_view target;
  void (*spoil)(Run&);
};

// A fault may take several rows; every row whose subcommand and target match
// applies. An empty target matches every run of the subcommand.
const Fault faults[] = {
    // hook_check_no_messages_returns_empty
    {"check-exits-1", "hook-check", "test-session-empty-001", [](Run& r) { r.exit_code = 1; }},
    {"check-prints-empty-object", "hook-check", "test-session-empty-001",
     [](Run& r) { r.out += "{}"; }},
    {"check-prints-padded-object", "hook-check", "test-session-empty-001",
     [](Run& r) { r.out += "\u00A0{}\u3000\n"; }},
    {"check-prints-unicode-blank", "hook-check", "test-session-empty-001",
     [](Run& r) { r.out += "\u3000\u2028\u00A0\u0085\t \n"; }},
    {"check-prints-on-stderr", "hook-check", "test-session-empty-001",
     [](Run& r) { r.err += "{\"warning\":\"noise on stderr\"}\n"; }},

    // hook_check_drains_pending_message
    {"check-treats-ttl-0-as-expired", "hook-check", "test-session-msg-002",
     [](Run& r) {
       execute_sql(r.perch("msg-agent") / "spool.db", "UPDATE messages SET delivered = 0");
       r.out.clear();
     }},
    {"check-loses-body", "hook-check", "test-session-msg-002",
     [](Run& r) {
       r.out = R"({"hookSpecificOutput":{"additionalContext":"<kiv_messages></kiv_messages>"}})";
     }},
    {"check-shouts-element", "hook-check", "test-session-msg-002",
     [](Run& r) {
       r.out = R"({"hookSpecificOutput":{"additionalContext":)"
               R"("<KIV_MESSAGES>Hello from integration test</KIV_MESSAGES>"}})";
     }},
    {"check-deletes-row", "hook-check", "test-session-msg-002",
     [](Run& r) {
       execute_sql(r.perch("msg-agent") / "spool.db", "DELETE FROM messages WHERE delivered = 1");
     }},
    {"check-keeps-has-messages", "hook-check", "test-session-msg-002",
     [](Run& r) { write_file(r.perch("msg-agent") / ".has-messages", ""); }},

    // hook_check_clears_idle_ready
    {"check-busy-exits-1", "hook-check", "test-session-idle-003", [](Run& r) { r.exit_code = 1; }},
    {"check-keeps-idle-ready", "hook-check", "test-session-idle-003",
     [](Run& r) { write_file(r.perch("idle-agent") / ".idle-ready", ""); }},

    // hook_idle_sets_idle_ready
    {"idle-exits-2", "hook-idle", "test-session-idle-004", [](Run& r) { r.exit_code = 2; }},
    {"idle-killed", "hook-idle", "test-session-idle-004", [](Run& r) { r.exit_code.reset(); }},
    {"idle-skips-idle-ready", "hook-idle", "test-session-idle-004",
     [](Run& r) { fs::remove(r.perch("idle-set-agent") / ".idle-ready"); }},

    // hook_idle_leaves_messages_for_poll
    {"idle-prints-line-feed", "hook-idle", "test-session-idle-drain-005",
     [](Run& r) { r.out += "\n"; }},
    {"idle-moves-inbox-file", "hook-idle", "test-session-idle-drain-005",
     [](Run& r) { move_messages_out_of_inbox(r.perch("idle-drain-agent")); }},
    {"idle-adds-inbox-file", "hook-idle", "test-session-idle-drain-005",
     [](Run& r) { write_file(r.perch("idle-drain-agent") / "inbox" / "1-1.msg", "copy"); }},
    {"idle-drain-skips-idle-ready", "hook-idle", "test-session-idle-drain-005",
     [](Run& r) { fs::remove(r.perch("idle-drain-agent") / ".idle-ready"); }},

    // session_cache_populated_on_lookup
    {"check-skips-session-cache", "hook-check", "test-session-cache-006",
     [](Run& r) { fs::remove(r.kivery / ".session-cache"); }},
    {"cache-lacks-session", "hook-check", "test-session-cache-006",
     [](Run& r) { write_file(r.kivery / ".session-cache", "cache-agent\n"); }},
    {"cache-lacks-agent", "hook-check", "test-session-cache-006",
     [](Run& r) {
       write_file(r.kivery / ".session-cache", R"({"test-session-cache-006":"Cache-Agent"})");
     }},
    {"cache-invalid-utf8", "hook-check", "test-session-cache-006",
     [](Run& r) {
       write_file(r.kivery / ".session-cache", "test-session-cache-006 \xff cache-agent");
     }},

    // full_hook_chain_deliver_check_idle
    {"deliver-fails", "deliver", "chain-agent",
     [](Run& r) {
       r.exit_code = 3;
       r.err = "kiv: cannot deliver to chain-agent: \xff spool is busy\n";
     }},
    {"deliver-skips-has-messages", "deliver", "chain-agent",
     [](Run& r) { fs::remove(r.perch("chain-agent") / ".has-messages"); }},
    {"chain-check-prints-on-stderr", "hook-check", "test-session-chain-007",
     [](Run& r) { r.err += std::exchange(r.out, {}); }},
    {"chain-check-keeps-has-messages", "hook-check", "test-session-chain-007",
     [](Run& r) { write_file(r.perch("chain-agent") / ".has-messages", ""); }},
    {"chain-check-creates-idle-ready", "hook-check", "test-session-chain-007",
     [](Run& r) { write_file(r.perch("chain-agent") / ".idle-ready", ""); }},
    {"chain-idle-reprints", "hook-check", "test-session-chain-007",
     [](Run& r) { write_file(r.perch("chain-agent") / ".faulty-drained", r.out); }},
    {"chain-idle-reprints", "hook-idle", "test-session-chain-007",
     [](Run& r) { r.out += read_file(r.perch("chain-agent") / ".faulty-drained"); }},

    // The contract cases, and what they must let pass.
    {"check-answers-pretty-printed", "hook-check", "", [](Run& r) { pretty_print(r.out); }},
    {"check-answers-with-character-references", "hook-check", "",
     [](Run& r) { escape_with_references(r.out); }},
    {"deliver-drops-final-line-feed", "deliver", "body-agent",
     [](Run& r) {
       execute_sql(r.perch("body-agent") / "spool.db",
                   "UPDATE messages SET body = substr(body, 1, length(body) - 1) "
                   "WHERE substr(body, -1) = char(10)");
     }},
    {"check-prints-sqlite-noise", "hook-check", "test-session-drained-008",
     [](Run& r) { r.out += "0\n"; }},
    {"check-never-commits", "hook-check", "test-session-once-009",
     [](Run& r) {
       execute_sql(r.perch("once-agent") / "spool.db", "UPDATE messages SET delivered = 0");
     }},
    {"deliver-keeps-last-message-only", "deliver", "senders-agent",
     [](Run& r) {
       execute_sql(r.perch("senders-agent") / "spool.db",
                   "DELETE FROM messages WHERE id < (SELECT MAX(id) FROM messages)");
     }},
    {"deliver-drops-backslashes", "deliver", "body-agent",
     [](Run& r) {
       execute_sql(r.perch("body-agent") / "spool.db",
                   "UPDATE messages SET body = replace(body, char(92), '')");
     }},
    {"check-shows-other-agents-messages", "hook-check", "test-session-bystander-012",
     [](Run& r) {
       r.out = R"({"hookSpecificOutput":{"additionalContext":"<kiv_messages>\n)"
               R"(<message from=\"cross-sender\">For the addressee only</message>\n)"
               R"(</kiv_messages>"}})"
               "\n";
     }},
    {"check-exits-1-for-unknown-session", "hook-check", "test-session-unknown-013",
     [](Run& r) { r.exit_code = 1; }},
    {"check-prints-null-without-kivery", "hook-check", "test-session-no-kivery-014",
     [](Run& r) { r.out += "null\n"; }},
    {"check-fails-on-cache-hit", "hook-check", "test-session-lookup-015",
     [](Run& r) {
       if (seen_before(r.kivery / ".faulty-looked-up")) {
         r.exit_code = 5;
         r.err = "jq: error: Cannot index string with \"kiv_id\"\n";
       }
     }},
    {"idle-fails-when-idle-ready-exists", "hook-idle", "test-session-idle-twice-016",
     [](Run& r) {
       if (seen_before(r.perch("idle-twice-agent") / ".faulty-idled")) {
         r.exit_code = 1;
         r.err = "touch: cannot create '.idle-ready': File exists\n";
       }
     }},
    {"check-needs-compact-payload", "hook-check", "test-session-host-017",
     [](Run& r) {
       if (r.input.find('\n') != std::string::npos) {
         execute_sql(r.perch("host-agent") / "spool.db", "UPDATE messages SET delivered = 0");
         r.out.clear();
       }
     }},
    {"deliver-without-lock", "deliver", "concurrent-agent", overwrite_once_all_delivered},
};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

Run run_bundled_kiv(const std::vector<std::string>& args) {
  driver::Command command(driver::kiv_executable());
  for (const auto& arg : args) {
    command.arg(arg);
  }
  std::string input{std::istreambuf_iterator<char>(std::cin), {}};

  driver::Child child = driver::spawn(command);
  try {
    child.write_stdin(input);
  } catch (const std::system_error&) {
    // The tool closed its input without reading all of it: its own business.
  }
  driver::ProcessOutput output = child.wait_with_output();

  Run run;
  run.subcommand = args.empty() ? "" : args[0];
  run.target = run.subcommand == "deliver" ? (args.size() > 1 ? args[1] : "")
                                           : environment("KIV_SESSION_ID");
  run.sender = run.subcommand == "deliver" && args.size() > 2 ? args[2] : "";
  run.input = std::move(input);
  run.kivery = fs::path(environment("RUZ_HOME")) / "kivery";
  run.exit_code = output.exit_code;
  run.out = std::move(output.stdout_bytes);
  run.err = std::move(output.stderr_bytes);
  return run;
}

bool is_known(std::string_view fault) {
  if (fault == "none") {
    return true;
  }
  for (const Fault& f : faults) {
    if (f.name == fault) {
      return true;
    }
  }
  return false;
}

void spoil(std::string_view fault, Run& run) {
  for (const Fault& f : faults) {
    if (f.name == fault && f.subcommand == run.subcommand &&
        (f.target.empty() || f.target == run.target)) {
      f.spoil(run);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  test_tool::use_binary_standard_streams();
  std::cin.exceptions(std::ios::badbit);
  std::ios::sync_with_stdio(false);
  const std::string fault = environment("KIV_FAULT");
  try {
    if (!fault.empty() && !is_known(fault)) {
      throw std::runtime_error("unknown KIV_FAULT '" + fault + "'");
    }
    Run run = run_bundled_kiv({argv + 1, argv + argc});
    spoil(fault, run);
    std::cout << run.out << std::flush;
    std::cerr << run.err << std::flush;
    if (!run.exit_code) {
      test_tool::die_abnormally();  // the bundled kiv had none, or the fault took it
    }
    return *run.exit_code;
  } catch (const std::exception& error) {
    std::cerr << "kiv_faulty: " << error.what() << "\n";
    return 99;
  }
}
