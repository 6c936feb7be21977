/*
 * Writes the error object straight into one string, taking "param" from the wording of the message
 * itself, so a change in how refusals are phrased changes that field too.
 */
#include "dialects/responses/error_body.hpp"

#include "json/json_writer.hpp"

namespace keelgard::dialects::responses {
namespace {

// "input.2.content: expected a string" gives "input.2.content". "request body: not valid JSON"
// gives nothing, because a space before the first colon marks prose and not a field path.
std::optional<std::string_view> field_named(std::string_view message) {
  const auto colon = message.find(": ");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view field = message.substr(0, colon);
  if (field.find(' ') != std::string_view::npos) return std::nullopt;
  return field;
}

}  // namespace

std::string error_body(unsigned status, std::string_view message, std::optional<std::string_view> code) {
  std::string body;
  body.reserve(96 + message.size());
  json::Writer out(body);
  out.begin_object().key("error").begin_object();
  out.key("message").string(message);
  out.key("type").string(status >= 400 && status < 500 ? "invalid_request_error" : "server_error");
  out.key("param");
  if (const auto field = field_named(message)) {
    out.string(*field);
  } else {
    out.null();
  }
  out.key("code");
  if (code) {
    out.string(*code);
  } else {
    out.null();
  }
  out.end_object().end_object();
  return body;
}

}  // namespace keelgard::dialects::responses
