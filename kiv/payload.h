// The JSON payload the host hands a hook on standard input, and what the
// hooks read of it.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kiv {

// The payload as a JSON object; input of white space alone counts as an empty
// payload. Throws std::runtime_error saying whether the input is not UTF-8,
// not JSON (or nested too deeply), or JSON but not an object.
nlohmann::json parse_payload(std::string_view input);

// The member `name` of the payload when it is a non-empty text.
std::optional<std::string> text_member(const nlohmann::json& payload, const char* name);

// The hook's session: the payload's `session_id`, else KIV_SESSION_ID. A
// session_id that is not a text is noted on `diagnostics`.
std::optional<std::string> session_id_of(const nlohmann::json& payload, std::ostream& diagnostics);

}  // namespace kiv
