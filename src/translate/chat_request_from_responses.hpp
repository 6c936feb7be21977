#pragma once
// A Responses API request rewritten as a chat-completions request, for a local
// server that speaks only chat completions. Pure: text in, text out.
//
// Everything the local model reads survives the rewrite: instructions and
// system/developer items become system messages, message items messages,
// function and custom tool calls assistant tool calls, their outputs tool
// messages; function and custom tools, alone or grouped in a namespace, and
// whether declared up front or in an "additional_tools" item, chat
// functions. What only another model could use is left out: reasoning items
// (its private state) and hosted tools (web search, file search, ...), which
// the local model could not call anyway. Content that a chat message cannot
// carry (files, audio, item references, results of hosted tools) makes the
// request untranslatable: it then goes to a server that speaks Responses.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keelgard::translate {

struct Untranslatable {
  std::string reason;  // names the item or part, for a debug log line
};

// One of the client's tools as the chat request declares it: a chat function
// that the local model calls by `chat_name`. The answer's translation turns
// such a call back into the form the client declared.
struct ChatTool {
  std::string chat_name;
  std::string name;                       // the client's name for it
  std::optional<std::string> name_space;  // the namespace it was declared in
  // A free-form tool: the chat function takes one string argument, "input",
  // and its call becomes a custom tool call with that input.
  bool custom = false;

  bool operator==(const ChatTool&) const = default;
};

// The chat function name of a tool declared in a namespace.
std::string namespaced_chat_name(std::string_view name_space, std::string_view name);

// One chat message, its values as JSON text. A message without a role holds
// tool calls that join the assistant message right before them, as chat
// wants the calls of one turn in one message.
struct ChatMessageParts {
  std::string role;
  std::optional<std::string> content;  // absent: null
  std::vector<std::string> tool_calls;
  std::optional<std::string> tool_call_id;
};

// What one conversation item becomes in chat form.
struct TranslatedItem {
  std::vector<ChatMessageParts> messages;
  std::vector<std::string> tools;  // chat functions the item declared along the conversation
};

// A Responses request read as chat once, item by item, so that the chat
// request of any run of its items is written without reading it again. The
// whole request translated: a cut of it translates too.
struct ChatTranslation {
  std::vector<std::string> tools;           // chat functions declared up front
  std::optional<std::string> instructions;  // a JSON string
  std::vector<TranslatedItem> items;        // one per conversation item ("input" text is one)
  // Written after the tools in this order: key and JSON value.
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<ChatTool> chat_tools;  // every tool of the request, for the answer's translation

  // The chat request of the items at `kept` (positions in the request's
  // input, in the order given, those outside passed over; every item when
  // null) under `model`.
  std::string body(std::string_view model, const std::vector<std::size_t>* kept = nullptr) const;
};

// Reads Responses requests as chat with the same parser buffers, request
// after request: one per worker, not shared between threads. It counts the
// bodies it parsed.
class ChatTranslator {
 public:
  ChatTranslator();
  ~ChatTranslator();
  ChatTranslator(ChatTranslator&&) noexcept;
  ChatTranslator& operator=(ChatTranslator&&) noexcept;

  std::expected<ChatTranslation, Untranslatable> translate(std::string_view responses_body);
  std::uint64_t parses() const { return parses_; }

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
  std::uint64_t parses_ = 0;
};

struct ChatRequestTranslation {
  std::string body;  // the chat-completions request
  std::vector<ChatTool> tools;
};

// The whole request in chat form under `model`; a streamed request asks for
// the usage at the end of the stream.
std::expected<ChatRequestTranslation, Untranslatable> chat_request_from_responses(std::string_view responses_body,
                                                                                   std::string_view model);

}  // namespace keelgard::translate
