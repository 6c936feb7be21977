#pragma once
// A Responses API request rewritten as a chat-completions request, for a local
// server that speaks only chat completions. Pure: text in, text out.
//
// Everything the local model reads survives the rewrite: instructions and
// system/developer items become system messages, message items messages,
// function and custom tool calls assistant tool calls, their outputs tool
// messages. What only another model could use is left out: reasoning items
// (its private state) and hosted tools (web search, file search, ...), which
// the local model could not call anyway. Content that a chat message cannot
// carry (files, audio, item references, results of hosted tools) makes the
// request untranslatable: it then goes to a server that speaks Responses.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace keelgard::translate {

struct Untranslatable {
  std::string reason;  // names the item or part, for a debug log line
};

struct ChatRequestTranslation {
  std::string body;  // the chat-completions request
  // Names of the client's custom (free-form) tools: the chat answer calls
  // them as functions with one string argument, "input", and the answer's
  // translation turns such calls back into custom tool calls.
  std::vector<std::string> custom_tools;
};

// `model` replaces the request's own; a streamed request asks for the usage
// at the end of the stream.
std::expected<ChatRequestTranslation, Untranslatable> chat_request_from_responses(std::string_view responses_body,
                                                                                   std::string_view model);

}  // namespace keelgard::translate
