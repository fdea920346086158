// Reading JSON from outside texts: the host's payload, agent records and the
// session cache.
#pragma once

#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kiv {

// Objects and arrays nest at most this deep in any text the tool reads; real
// payloads, records and caches nest two or three levels.
inline constexpr int max_json_depth = 64;

class JsonTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JSON value that is the whole of `text`. Throws JsonTextError, whose
// message reads after "... is ", when the text is not JSON (a NUL byte and a
// number out of range included) or nests deeper than max_json_depth. The
// depth is checked while parsing, so no deeper value is ever built.
nlohmann::json parse_json(std::string_view text);

}  // namespace kiv
