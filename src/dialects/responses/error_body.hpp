#pragma once
// Our own errors on the Responses route, in the shape OpenAI clients read:
// {"error":{"message":...,"type":...,"param":...,"code":...}}.
//
// - type: "invalid_request_error" for a 4xx, "server_error" otherwise.
// - param: the field a refusal names. Refusals read "field: problem"
//   ("input.2.content: expected a string or a list"); a message that names
//   no field ("request body: ...") has none.
// - code: the kind of our own failure ("UPSTREAM_ERROR", as the chat route
//   names it), or none.

#include <optional>
#include <string>
#include <string_view>

namespace keelgard::dialects::responses {

std::string error_body(unsigned status, std::string_view message, std::optional<std::string_view> code = std::nullopt);

}  // namespace keelgard::dialects::responses
