#pragma once
// A chat-completions event stream read as it arrives, in pieces cut
// anywhere, and written out as the Responses event stream: each "data:" line
// goes to a ResponsesEventWriter, and "[DONE]", or the end of a stream whose
// answer said why it finished, closes the answer. Lines without data
// (comments, event names, blank separators) carry nothing a chat stream needs.
//
// What is no chat stream is refused as it shows: a JSON body where events
// belong, a line past kMaxLine, data that is no JSON object, an end with
// neither "[DONE]" nor a finish reason. The caller then ends the answer with
// `fail`, or, while the client has had nothing yet, may ask another server.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "translate/responses_answer.hpp"
#include "translate/chat_request_from_responses.hpp"

namespace keelgard::translate {

class ChatStreamTranslation {
 public:
  // The longest line held while its end is awaited. A chat chunk carries a
  // few words or a tool call's arguments; a longer line is no stream we can
  // translate.
  static constexpr std::size_t kMaxLine = 4 * 1024 * 1024;

  explicit ChatStreamTranslation(std::vector<ChatTool> tools);

  // The Responses events that these bytes complete, possibly none.
  std::expected<std::string, Untranslatable> feed(std::string_view bytes);
  // The chat stream ended in full: its last line, then the closing events,
  // unless "[DONE]" gave them already.
  std::expected<std::string, Untranslatable> finish();
  // The closing events of an answer whose stream could not be read on,
  // ending it as failed and naming `reason`.
  std::string fail(std::string_view reason);
  // Some events of the answer have been written (a refused feed's included):
  // past this point the client's answer has begun.
  bool has_written() const { return writer_.started(); }

 private:
  std::expected<void, Untranslatable> on_line(std::string_view line, std::string& out);
  std::expected<void, Untranslatable> check_start(std::string_view bytes);

  ResponsesEventWriter writer_;
  std::string partial_line_;
  std::string unsent_;  // events written before a refusal, handed out with `fail`
  bool started_ = false;  // the stream's first visible byte has been seen
  bool saw_data_ = false;
  bool done_ = false;
};

}  // namespace keelgard::translate
