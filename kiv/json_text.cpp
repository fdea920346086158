/*
 * Parses text from outside the tool into an nlohmann::json value and turns every way that can fail
 * into a JsonTextError. A NUL byte is refused before parsing begins. A parser callback throws a
 * private marker type when an object or array would open at max_json_depth, so the parse stops
 * before any deeper value is built.
 */
#include "kiv/json_text.h"

#include <string>

namespace kiv {
namespace {

// Only the depth callback throws this, so its catch clause can tell a depth stop from a parser
// error.
struct TooDeep {};

}  // namespace

nlohmann::json parse_json(std::string_view text) {
  // The parser takes a NUL byte for the end of the text and would accept
  // whatever came before it.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    throw JsonTextError("not valid JSON (a NUL byte at offset " + std::to_string(nul) + ")");
  }
  auto bound_depth = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    // `depth` counts the containers already open. With a maximum of 64, the 65th nested bracket
    // throws.
    if (opens && depth >= max_json_depth)
      throw TooDeep{};
    return true;
  };
  try {
    return nlohmann::json::parse(text, bound_depth);
  } catch (const TooDeep&) {
    throw JsonTextError("nested deeper than " + std::to_string(max_json_depth) + " levels");
  } catch (const nlohmann::json::parse_error& error) {
    throw JsonTextError("not valid JSON (syntax error at byte " + std::to_string(error.byte) + ")");
  } catch (const nlohmann::json::out_of_range&) {
    throw JsonTextError("not valid JSON (a number out of range)");
  } catch (const nlohmann::json::exception&) {
    throw JsonTextError("not valid JSON");
  }
}

}  // namespace kiv
