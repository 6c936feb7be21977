#pragma once
// Turning a posted chat-completion body into a request, or into the plain-text
// answer that refuses it: 415 for a body that is not declared as JSON, 400 for
// malformed JSON, 422 for JSON that does not fit the request model. (The size
// limit is enforced before this, by the HTTP layer.)

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "dialects/chat/chat_request.hpp"
#include "dialects/chat/request_reader.hpp"
#include "dialects/header_rules.hpp"

namespace keelgard::dialects::chat {

struct BodyRejection {
  unsigned status = 0;
  std::string body;  // plain text

  bool operator==(const BodyRejection&) const = default;
};

// With `sources`, also notes the messages that can be handed on as they came
// (ChatRequestReader::read).
std::expected<ChatCompletionRequest, BodyRejection> extract_chat_request(std::optional<std::string_view> content_type,
                                                                         std::string_view body,
                                                                         ChatRequestReader& reader,
                                                                         MessageSources* sources = nullptr);

std::expected<ChatCompletionRequest, BodyRejection> extract_chat_request(std::optional<std::string_view> content_type,
                                                                         std::string_view body);

}  // namespace keelgard::dialects::chat
