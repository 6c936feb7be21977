#pragma once
// Writing the request model back to JSON, compactly: modelled fields in their
// fixed order, absent optionals left out, extra keys after the modelled ones
// with their values exactly as received.

#include <string>

#include "json/json_writer.hpp"
#include "types/chat_request.hpp"

namespace keelgard::types {

void write_json(json::Writer& out, const ChatCompletionRequest& request);
void write_json(json::Writer& out, const ChatMessage& message);
void write_json(json::Writer& out, const MessageContent& content);
void write_json(json::Writer& out, const ContentPart& part);
void write_json(json::Writer& out, const ImageUrl& image);
void write_json(json::Writer& out, const Tool& tool);
void write_json(json::Writer& out, const ToolCall& call);
void write_json(json::Writer& out, const ToolChoice& choice);
void write_json(json::Writer& out, const StreamOptions& options);

// The request body to send upstream.
std::string to_json(const ChatCompletionRequest& request);

}  // namespace keelgard::types
