#pragma once
// Writing the request model back to JSON, compactly: modelled fields in their
// fixed order, absent optionals left out, extra keys after the modelled ones
// with their values exactly as received.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_writer.hpp"
#include "dialects/chat/chat_request.hpp"
#include "dialects/chat/message_sources.hpp"
#include "routing/body_overrides.hpp"

namespace keelgard::dialects::chat {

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

// Whether one outgoing call asks a stream to report its usage: when asked, a
// request without "stream_options" gets {"include_usage":true}; one the
// client sent is written as sent.
enum class StreamUsage { as_sent, asked };

// One outgoing call's request: the overrides' values are written in place of
// the request's own (the kept messages by position, in the order given), so
// the request is never touched. With `sources` of the body `request` was read
// from, a message that can be handed on as it came is copied from there; the
// bytes are the same.
void write_json(json::Writer& out, const ChatCompletionRequest& request, const routing::BodyOverrides& overrides,
                StreamUsage stream_usage = StreamUsage::as_sent, const MessageSources* sources = nullptr);
std::string to_json(const ChatCompletionRequest& request, const routing::BodyOverrides& overrides,
                    StreamUsage stream_usage = StreamUsage::as_sent, const MessageSources* sources = nullptr);

}  // namespace keelgard::dialects::chat
