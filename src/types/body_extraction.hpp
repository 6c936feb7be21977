#pragma once
// Turning a posted chat-completion body into a request, or into the plain-text
// answer that refuses it: 415 for a body that is not declared as JSON, 400 for
// malformed JSON, 422 for JSON that does not fit the request model. (The size
// limit is enforced before this, by the HTTP layer.)

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "types/chat_request.hpp"
#include "types/chat_request_reader.hpp"

namespace keelgard::types {

struct BodyRejection {
  unsigned status = 0;
  std::string body;  // plain text

  bool operator==(const BodyRejection&) const = default;
};

// "application/json", or any application type with the "+json" suffix, with
// or without parameters; type and subtype compare case-insensitively.
bool is_json_content_type(std::string_view value);

// Why a body that is not declared as JSON is refused.
inline constexpr std::string_view kNotJsonMessage = "Expected request with `Content-Type: application/json`";

// With `sources`, also notes the messages that can be handed on as they came
// (ChatRequestReader::read).
std::expected<ChatCompletionRequest, BodyRejection> extract_chat_request(std::optional<std::string_view> content_type,
                                                                         std::string_view body,
                                                                         ChatRequestReader& reader,
                                                                         MessageSources* sources = nullptr);

std::expected<ChatCompletionRequest, BodyRejection> extract_chat_request(std::optional<std::string_view> content_type,
                                                                         std::string_view body);

}  // namespace keelgard::types
