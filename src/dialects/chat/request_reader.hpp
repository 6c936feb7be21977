#pragma once
// Reading a chat-completion request body. The text is validated in full
// first; a body that is not well-formed JSON is a syntax failure, one that is
// well-formed but does not fit the request model is a data failure naming the
// path of the offending value.

#include <expected>
#include <string>
#include <string_view>

#include "dialects/chat/chat_request.hpp"
#include "json/json_validation.hpp"
#include "dialects/chat/message_sources.hpp"

namespace keelgard::dialects::chat {

using json::JsonValidator;

struct ReadFailure {
  enum class Kind { Syntax, Data };

  Kind kind = Kind::Syntax;
  // Syntax: the parser's reason. Data: "messages[0].content: <reason>", or
  // the bare reason for the body itself.
  std::string detail;

  // 400 for syntax, 422 for data.
  unsigned status() const;
  // The plain-text answer: the fixed sentence of the kind, then the detail.
  std::string body() const;

  bool operator==(const ReadFailure&) const = default;
};

// Owns the parser's buffers so that a caller reading many bodies (one per
// worker) reuses them instead of allocating for every request.
class ChatRequestReader {
 public:
  // With `sources`, also notes which messages can be handed on as they came
  // (see MessageSources); its views point into `body`.
  std::expected<ChatCompletionRequest, ReadFailure> read(std::string_view body, MessageSources* sources = nullptr);

 private:
  JsonValidator validator_;
};

// One-off form of ChatRequestReader::read.
std::expected<ChatCompletionRequest, ReadFailure> read_chat_completion_request(std::string_view body);

}  // namespace keelgard::dialects::chat
