#pragma once
// A chat-completions event stream read as it arrives, in pieces cut
// anywhere, and written out as the Responses event stream: each "data:" line
// goes to a ResponsesEventWriter, and "[DONE]", or the end of the stream,
// closes the answer. Lines without data (comments, event names, blank
// separators) carry nothing a chat stream needs.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "translate/responses_answer.hpp"
#include "translate/responses_request.hpp"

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
  std::string finish();

 private:
  void on_line(std::string_view line, std::string& out);

  ResponsesEventWriter writer_;
  std::string partial_line_;
  bool done_ = false;
};

}  // namespace keelgard::translate
