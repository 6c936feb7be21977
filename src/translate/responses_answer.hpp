#pragma once
// Chat-completions answers of a translated request, written back in the
// Responses dialect: a whole answer as one Responses object, a stream as the
// Responses event sequence built chunk by chunk as the chat stream arrives.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "translate/chat_request_from_responses.hpp"

namespace keelgard::translate {

// A whole chat completion as a Responses object. `tools` are the client's
// tools as the chat request declared them: a call is written in the form the
// client declared (a function or custom tool call, with its namespace).
std::expected<std::string, Untranslatable> responses_answer_from_chat(std::string_view chat_answer,
                                                                      std::span<const ChatTool> tools);

// Turns the data payloads of a chat event stream into Responses events
// ("event: ...\ndata: {...}\n\n"), with increasing sequence numbers. Text and
// function-call arguments are passed on as they arrive; a custom tool call is
// written whole once its arguments are complete, since its input sits inside
// them. Nothing is buffered beyond the answer's own items.
class ResponsesEventWriter {
 public:
  explicit ResponsesEventWriter(std::vector<ChatTool> tools);
  ~ResponsesEventWriter();
  ResponsesEventWriter(ResponsesEventWriter&&) noexcept;
  ResponsesEventWriter& operator=(ResponsesEventWriter&&) noexcept;

  // One chat chunk (a "data:" payload other than "[DONE]"); the events it
  // gives, possibly none. A JSON object that is not a chunk gives nothing; a
  // payload that is no JSON object at all is refused, with nothing written;
  // an error payload closes the items and ends the response as failed
  // ("response.failed"), after which nothing more is written.
  std::expected<std::string, Untranslatable> on_chunk(std::string_view chunk_json);
  // The chat stream ended normally ("[DONE]" or its end): the closing events
  // and "response.completed", or "response.incomplete" when the output limit
  // cut the answer short. A stream cut off mid-way never gets this.
  std::string on_end();
  // The chat stream could not be read on: the items so far closed, and the
  // response ended as failed with `message` as its error.
  std::string on_failure(std::string_view message);
  // A chunk named why the answer ended (its "finish_reason").
  bool finish_reason_seen() const;
  // The response's opening events have been written.
  bool started() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace keelgard::translate
