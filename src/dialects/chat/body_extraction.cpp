/*
 * Checks the declared content type, then hands the body to the reader and turns a reading error
 * into a status and plain text.
 */
#include "dialects/chat/body_extraction.hpp"

namespace keelgard::dialects::chat {

std::expected<ChatCompletionRequest, BodyRejection> extract_chat_request(std::optional<std::string_view> content_type,
                                                                         std::string_view body,
                                                                         ChatRequestReader& reader,
                                                                         MessageSources* sources) {
  // Comes before any parsing, so a missing or non-JSON content type gives 415 even when the body
  // is malformed.
  if (!content_type || !is_json_content_type(*content_type)) {
    return std::unexpected(BodyRejection{415, std::string(kNotJsonMessage)});
  }
  auto request = reader.read(body, sources);
  if (!request) return std::unexpected(BodyRejection{request.error().status(), request.error().body()});
  return std::move(*request);
}

std::expected<ChatCompletionRequest, BodyRejection> extract_chat_request(std::optional<std::string_view> content_type,
                                                                         std::string_view body) {
  // Lives for this one call, and no sources are noted; the longer form lets a caller reuse a
  // reader.
  ChatRequestReader reader;
  return extract_chat_request(content_type, body, reader);
}

}  // namespace keelgard::dialects::chat
