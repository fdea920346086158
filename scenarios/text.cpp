#include "scenarios/text.h"

#include <algorithm>
#include <array>
#include <utility>

#include <utf8.h>
#include <nlohmann/json.hpp>

#include "driver/run_record.h"
#include "runner/check.h"

namespace scenarios {
namespace {

// The code points with the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x0009:  // tab, line feed, line tabulation, form feed, carriage return
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:  // space
    case 0x0085:  // next line
    case 0x00A0:  // no-break space
    case 0x1680:  // ogham space mark
    case 0x2028:  // line separator
    case 0x2029:  // paragraph separator
    case 0x202F:  // narrow no-break space
    case 0x205F:  // medium mathematical space
    case 0x3000:  // ideographic space
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;  // en quad to hair space
  }
}

// A text longer than this shows only its first part in a failure message.
constexpr std::size_t seen_shown_up_to = 1024;
// A JSON text nested deeper than this counts as no JSON.
constexpr std::size_t max_json_depth = 256;

constexpr std::array<std::pair<char, std::string_view>, 5> xml_entities{{
    {'&', "&amp;"},
    {'<', "&lt;"},
    {'>', "&gt;"},
    {'"', "&quot;"},
    {'\'', "&apos;"},
}};

std::string_view entity_of(char c) noexcept {
  for (const auto& [plain, entity] : xml_entities) {
    if (plain == c)
      return entity;
  }
  return {};
}

// The code point that the XML character reference at the start of `text`
// stands for (`&#39;` or `&#x27;`), and the reference's length; nothing when
// none starts there.
std::optional<std::pair<char32_t, std::size_t>> character_reference(std::string_view text) {
  if (!text.starts_with("&#"))
    return std::nullopt;
  const bool hex = text.size() > 2 && text[2] == 'x';
  std::size_t at = hex ? 3 : 2;
  const std::size_t digits = at;
  char32_t code = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0)
      break;
    code = code * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    if (code > 0x10FFFF)
      return std::nullopt;
  }
  if (at == digits || at == text.size() || text[at] != ';')
    return std::nullopt;
  return std::pair{code, at + 1};
}

// The length of the character that starts `text`, and its code point; a byte
// that begins no valid UTF-8 character is one of its own, with no code point.
std::pair<std::size_t, std::optional<char32_t>> first_character(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  const std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 1;
  const std::string_view character = text.substr(0, length);
  if (character.size() != length || !utf8::is_valid(character.begin(), character.end()))
    return {1, std::nullopt};
  return {length, utf8::unchecked::peek_next(character.begin())};
}

// Where a showing of `body` that starts at `start` in `text` can end, the
// nearest first; nothing when none starts there. Each character of `body` may
// be reached by several ways (a "&" as itself, "&amp;" or "&#38;"), so every
// way is followed at once.
std::optional<std::size_t> shown_at(std::string_view text, std::size_t start,
                                    std::string_view body) {
  std::vector<std::size_t> ends{start};
  for (std::size_t i = 0; i < body.size();) {
    const auto [length, code] = first_character(body.substr(i));
    const std::string_view character = body.substr(i, length);
    const std::string_view entity = length == 1 ? entity_of(body[i]) : std::string_view();
    std::vector<std::size_t> next;
    for (const std::size_t at : ends) {
      const std::string_view rest = text.substr(at);
      if (rest.starts_with(character))
        next.push_back(at + length);
      if (!entity.empty() && rest.starts_with(entity))
        next.push_back(at + entity.size());
      if (const auto reference = character_reference(rest); reference && reference->first == code)
        next.push_back(at + reference->second);
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    if (next.empty())
      return std::nullopt;
    ends = std::move(next);
    i += length;
  }
  return ends.front();
}

void collect_texts(const nlohmann::json& value, std::vector<std::string>& texts) {
  if (value.is_string()) {
    texts.push_back(value.get<std::string>());
  } else if (value.is_structured()) {
    for (const auto& member : value)
      collect_texts(member, texts);
  }
}

}  // namespace

std::string seen_text(std::string_view bytes) {
  std::string text =
      std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte: \"" : " bytes: \"");
  if (bytes.size() <= seen_shown_up_to)
    return text + driver::visible(bytes) + "\"";
  // Not in the middle of a character.
  std::size_t cut = seen_shown_up_to;
  while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
    --cut;
  return text + driver::visible(bytes.substr(0, cut)) + "\" and " +
         std::to_string(bytes.size() - cut) + " bytes more";
}

void check(bool condition, std::string_view message, std::string_view seen,
           std::source_location where) {
  if (condition)
    return;
  const std::string escaped =
      runner::diagnosis.tool_runs ? "\nescaped, " + seen_text(seen) : std::string();
  // Built in place at its final size: a flood of output is held once here,
  // not again by the temporaries of a concatenation or a growing buffer.
  std::string text;
  text.reserve(message.size() + seen.size() + escaped.size());
  text.append(message).append(seen).append(escaped);
  runner::fail(std::move(text), where);
}

std::optional<std::vector<std::string>> json_texts(std::string_view json) {
  // The parser recurses for each level: an answer nested deeper than any tool
  // writes must not end the Suite.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if ((c == '[' || c == '{') && ++depth > max_json_depth) {
      return std::nullopt;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  const auto value = nlohmann::json::parse(json, nullptr, false);
  if (value.is_discarded())
    return std::nullopt;
  std::vector<std::string> texts;
  collect_texts(value, texts);
  return texts;
}

std::size_t count_shown(std::string_view text, std::string_view body) {
  if (body.ends_with('\n'))
    body.remove_suffix(1);
  if (body.empty())
    return 0;
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (const auto end = shown_at(text, at, body)) {
      ++count;
      at = *end;
    } else {
      ++at;
    }
  }
  return count;
}

bool is_blank(std::string_view utf8) noexcept {
  if (utf8::find_invalid(utf8.begin(), utf8.end()) != utf8.end()) {
    return false;
  }
  for (auto it = utf8.begin(); it != utf8.end();) {
    if (!is_white_space(utf8::unchecked::next(it))) {
      return false;
    }
  }
  return true;
}

}  // namespace scenarios
