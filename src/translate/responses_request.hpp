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

#include <expected>
#include <optional>
#include <string>
#include <string_view>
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

struct ChatRequestTranslation {
  std::string body;  // the chat-completions request
  std::vector<ChatTool> tools;
};

// `model` replaces the request's own; a streamed request asks for the usage
// at the end of the stream.
std::expected<ChatRequestTranslation, Untranslatable> chat_request_from_responses(std::string_view responses_body,
                                                                                   std::string_view model);

}  // namespace keelgard::translate
