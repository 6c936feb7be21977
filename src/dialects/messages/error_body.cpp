/*
 * Builds the error JSON with a writer that appends to one string, naming the type from the status
 * unless the caller gives one.
 */
#include "dialects/messages/error_body.hpp"

#include "json/json_writer.hpp"

namespace keelgard::dialects::messages {

std::string_view error_type(unsigned status) {
  switch (status) {
    case 401: return "authentication_error";
    case 403: return "permission_error";
    case 404: return "not_found_error";
    case 413: return "request_too_large";
    case 429: return "rate_limit_error";
    default: break;
  }
  // 422 gives "invalid_request_error"; 503, and also a status below 400, gives "api_error".
  return status >= 400 && status < 500 ? "invalid_request_error" : "api_error";
}

std::string error_body(unsigned status, std::string_view message, std::optional<std::string_view> type) {
  std::string body;
  // Only a first guess at the size: a long type or escaped characters make the string grow.
  body.reserve(64 + message.size());
  json::Writer out(body);
  out.begin_object();
  out.key("type").string("error");
  out.key("error").begin_object();
  out.key("type").string(type.value_or(error_type(status)));
  out.key("message").string(message);
  out.end_object();
  out.end_object();
  return body;
}

}  // namespace keelgard::dialects::messages
