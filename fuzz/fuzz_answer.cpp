// The answer hook-check gives the host, for any event name and messages: one
// line of valid JSON whose context holds every message, each in its element,
// and no control character XML 1.0 refuses.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <utf8.h>
#include <nlohmann/json.hpp>

#include "fuzz/check.h"
#include "kiv/answer.h"

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Each search restarts one byte past the last match, so overlapping occurrences would each be
  // counted.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string event = input.ConsumeRandomLengthString(64);
  std::vector<kiv::SpoolMessage> messages;
  // Each read takes at least one byte while any remain, so the loop ends, and every byte after the
  // event name feeds a sender or a body.
  while (input.remaining_bytes() > 0) {
    kiv::SpoolMessage message;
    // The rowid only has to be set: format_answer never prints it.
    message.rowid = static_cast<std::int64_t>(messages.size());
    message.from_id = input.ConsumeRandomLengthString(32);
    message.body = input.ConsumeRandomLengthString(512);
    messages.push_back(std::move(message));
  }

  const std::string answer = kiv::format_answer(event, messages);

  // find gives the first line feed, so it must be the last byte; the JSON dump has to escape every
  // line feed inside the context.
  fuzz::require(!answer.empty() && answer.find('\n') == answer.size() - 1,
                "the answer is one line");
  // With exceptions off, text that is not JSON yields a discarded value instead of throwing, so
  // the property check below reports it.
  const auto json = nlohmann::json::parse(answer, nullptr, false);
  fuzz::require(!json.is_discarded(), "the answer is valid JSON");
  const auto& output = json.at("hookSpecificOutput");
  const auto context = output.at("additionalContext").get<std::string>();
  fuzz::require(context.starts_with("<kiv_messages>\n") && context.ends_with("</kiv_messages>"),
                "the context is one kiv_messages element");
  fuzz::require(count_of(context, "<message from=\"") == messages.size(),
                "the context holds one element per message");
  // Both senders and bodies have their '<' escaped, so only the formatter's own opening and
  // closing tags are counted.
  fuzz::require(count_of(context, "</message>") == messages.size(), "no body closes its element");
  // The parse has turned JSON escapes back into raw bytes, so this scans the context as a reader
  // of the XML would see it.
  for (unsigned char c : context) {
    fuzz::require(c >= 0x20 || c == '\t' || c == '\n' || c == '\r',
                  "the context holds no character XML 1.0 refuses");
  }
  for (const auto& message : messages) {
    // Bodies that are not valid UTF-8 are skipped: the dump replaces their bad bytes, so the
    // escaped body would not appear verbatim.
    if (utf8::is_valid(message.body.begin(), message.body.end())) {
      fuzz::require(
          context.find(">" + kiv::escape_xml(message.body) + "</message>") != std::string::npos,
          "every body is in the context");
    }
  }
  return 0;
}
