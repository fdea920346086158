/*
 * Turns the text the host writes to a hook's standard input into a JSON object and reads members
 * from it. parse_payload checks, in order, for blank input, valid UTF-8, JSON syntax and an object
 * at the top, and each failure throws a runtime_error beginning "the hook payload is". text_member
 * and session_id_of read the object it returns, and session_id_of falls back to the KIV_SESSION_ID
 * environment variable.
 */
#include "kiv/payload.h"

#include <stdexcept>

#include <utf8.h>

#include "kiv/json_text.h"
#include "kiv/os.h"

namespace kiv {

nlohmann::json parse_payload(std::string_view input) {
  // Blank input is handled before the UTF-8 check, so an empty stdin yields {} and every member
  // lookup then finds nothing.
  if (input.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return nlohmann::json::object();
  auto invalid = utf8::find_invalid(input.begin(), input.end());
  if (invalid != input.end()) {
    // The offset is counted in bytes from the start of the input, so an invalid byte at index 5
    // gives "offset 5".
    throw std::runtime_error("the hook payload is not UTF-8 (invalid byte at offset " +
                             std::to_string(invalid - input.begin()) + ")");
  }
  nlohmann::json payload;
  try {
    payload = parse_json(input);
  } catch (const JsonTextError& error) {
    // The parser's own message follows the prefix, keeping one wording for every payload error.
    throw std::runtime_error(std::string("the hook payload is ") + error.what());
  }
  if (!payload.is_object()) {
    // type_name gives the JSON kind, so a top-level [1,2] is reported as "a JSON array, not an
    // object".
    throw std::runtime_error(std::string("the hook payload is a JSON ") + payload.type_name() +
                             ", not an object");
  }
  return payload;
}

// A missing member, a member that is not a string and an empty string all give nothing, so ""
// counts the same as absent.
std::optional<std::string> text_member(const nlohmann::json& payload, const char* name) {
  auto member = payload.find(name);
  if (member == payload.end() || !member->is_string())
    return std::nullopt;
  auto text = member->get<std::string>();
  if (text.empty())
    return std::nullopt;
  return text;
}

std::optional<std::string> session_id_of(const nlohmann::json& payload, std::ostream& diagnostics) {
  if (auto session_id = text_member(payload, "session_id"))
    return session_id;
  // Only a session_id that is present but not a string is reported (for example 42, reported as "a
  // number"). A missing or empty one falls through to the environment without a word.
  auto member = payload.find("session_id");
  if (member != payload.end() && !member->is_string()) {
    diagnostics << "kiv: the payload's session_id is a " << member->type_name()
                << ", not a text; trying KIV_SESSION_ID\n";
  }
  return os::environment_variable("KIV_SESSION_ID");
}

}  // namespace kiv
