#pragma once
// Reading a posted Responses body into its routing view. The body is
// validated in full first; then only the members routing needs are read
// ("model", "input", "instructions", "stream" and the references to stored
// state), each checked for its kind; every other member is left for the
// writer to pass on as sent.
//
// What the view holds:
// - the text of the last user turn: the last message item with role "user"
//   (its content string, or its input_text parts joined with a line feed),
//   or a string input.
// - one conversation item per input item, sized by the text the model reads
//   in it: message text, function and custom tool call arguments and inputs,
//   tool outputs, tool definitions of an additional_tools item (by their
//   JSON); other items (reasoning, hosted tool calls) by nothing of their
//   own. system and developer messages and additional_tools items are
//   system items, always kept;
//   tool outputs are tool items, so a cut, which starts at a user message,
//   never separates a call from its output.
// - the size of "instructions", which are always sent.

#include <expected>
#include <string_view>

#include "dialects/rejection.hpp"
#include "dialects/responses/responses_request.hpp"
#include "json/json_validation.hpp"

namespace keelgard::dialects::responses {

// Keeps the validator's buffers between bodies: one per worker.
class RequestReader {
 public:
  // A 400 rejection naming the field ("input.2.content: expected a string or
  // a list") when the body is not a Responses request we can route.
  std::expected<ResponsesRequest, Rejection> read(std::string_view body);

 private:
  json::JsonValidator validator_;
};

std::expected<ResponsesRequest, Rejection> read_responses_request(std::string_view body);

}  // namespace keelgard::dialects::responses
