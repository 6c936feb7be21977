#pragma once
// The chat-completion request as read from a client and as forwarded to a
// model server. Only the fields the service looks at are modelled; every other
// top-level key and every other key of a message rides along as raw JSON so it
// reaches the upstream unchanged. All records are plain values: copying one
// copies everything.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "types/message_role.hpp"

namespace keelgard::dialects::chat {

// JSON text kept exactly as it arrived (a schema, a seed with 30 digits, ...).
// Never parsed into our own types, so nothing is lost in the round trip.
struct RawJson {
  std::string text;

  bool operator==(const RawJson&) const = default;
};

// A key the model does not define, with its value, in the order received.
struct ExtraField {
  std::string key;  // unescaped
  RawJson value;

  bool operator==(const ExtraField&) const = default;
};
using ExtraFields = std::vector<ExtraField>;

using types::MessageRole;
using types::role_name;

struct ImageUrl {
  std::string url;
  std::optional<std::string> detail;

  bool operator==(const ImageUrl&) const = default;
};

// One element of a content list, tagged on the wire by "type".
struct ContentPart {
  struct Text {
    std::string text;

    bool operator==(const Text&) const = default;
  };
  struct ImageUrl {
    dialects::chat::ImageUrl image_url;

    bool operator==(const ImageUrl&) const = default;
  };

  std::variant<Text, ImageUrl> value;

  bool operator==(const ContentPart&) const = default;
};

// A message body: a plain string or a list of parts, told apart by the JSON
// value itself.
struct MessageContent {
  using Text = std::string;
  using Parts = std::vector<ContentPart>;

  std::variant<Text, Parts> value;

  // The text of the content: a plain string unchanged; the text parts of a
  // list joined with one line feed, image parts contributing nothing.
  std::string text_content() const;
  // Byte length of text_content(), without building it.
  std::size_t text_size() const;
  // Exact, case-sensitive substring test on text_content().
  bool contains(std::string_view pattern) const;
  // True for an empty string and for an empty part list.
  bool empty() const;

  bool operator==(const MessageContent&) const = default;
};

struct ToolCallFunction {
  std::string name;
  std::string arguments;  // JSON-encoded by the model; carried as text, never parsed

  bool operator==(const ToolCallFunction&) const = default;
};

struct ToolCall {
  std::string id;
  std::string type;
  ToolCallFunction function;

  bool operator==(const ToolCall&) const = default;
};

struct ChatMessage {
  MessageRole role = MessageRole::User;
  MessageContent content;
  std::optional<std::string> name;
  std::optional<std::string> tool_call_id;
  std::optional<std::vector<ToolCall>> tool_calls;
  ExtraFields extra;

  bool operator==(const ChatMessage&) const = default;
};

struct ToolFunction {
  std::string name;
  std::string description;
  RawJson parameters;  // usually a JSON schema; may be any value, null included

  bool operator==(const ToolFunction&) const = default;
};

struct Tool {
  std::string type;
  ToolFunction function;

  bool operator==(const Tool&) const = default;
};

struct ToolChoiceFunction {
  std::string name;

  bool operator==(const ToolChoiceFunction&) const = default;
};

struct ToolChoiceObject {
  std::string type;
  ToolChoiceFunction function;

  bool operator==(const ToolChoiceObject&) const = default;
};

// "auto", "none", "required" or any other mode string, or a named function.
struct ToolChoice {
  using Mode = std::string;
  using Object = ToolChoiceObject;

  std::variant<Mode, Object> value;

  bool operator==(const ToolChoice&) const = default;
};

struct StreamOptions {
  bool include_usage = false;

  bool operator==(const StreamOptions&) const = default;
};

struct ChatCompletionRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint32_t> max_tokens;
  std::optional<bool> stream;
  std::optional<StreamOptions> stream_options;
  std::optional<std::vector<Tool>> tools;
  std::optional<ToolChoice> tool_choice;
  std::optional<std::vector<std::string>> stop;
  ExtraFields extra;

  bool operator==(const ChatCompletionRequest&) const = default;
};

}  // namespace keelgard::dialects::chat
