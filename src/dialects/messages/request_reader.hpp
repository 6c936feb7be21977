#pragma once
// Reading a posted Messages body into its routing view. The body is
// validated in full first; then only the members routing needs are read
// ("model", "messages", "stream", "system"), each checked for its kind, and
// every other member is left as it is for the writer to pass on.
//
// What the view holds:
// - the text of the last user turn: a string content, or its text blocks
//   joined with a line feed, leaving out blocks that open with
//   "<system-reminder>" (the client's own context, sized but not classified).
//   A user message of tool_result blocks alone is a tool turn and is passed
//   over.
// - one conversation item per message, sized by every text the model reads in
//   it: text and thinking blocks, tool results (a string, or their text
//   blocks) and tool-use inputs (their JSON as sent), pieces counted as if
//   joined with a line feed. A user message opens a conversation only when it
//   holds no tool result, since a result without its call is refused.
// - the size of the top-level system text, which is always sent.

#include <expected>
#include <string_view>

#include "dialects/rejection.hpp"
#include "dialects/messages/messages_request.hpp"
#include "json/json_validation.hpp"

namespace keelgard::dialects::messages {

// Keeps the validator's buffers between bodies: one per worker.
class RequestReader {
 public:
  // A 400 rejection naming the field ("messages.2.content: expected a string
  // or a list") when the body is not a Messages request we can route.
  std::expected<MessagesRequest, Rejection> read(std::string_view body);

 private:
  json::JsonValidator validator_;
};

// One-off form of RequestReader::read.
std::expected<MessagesRequest, Rejection> read_messages_request(std::string_view body);

}  // namespace keelgard::dialects::messages
