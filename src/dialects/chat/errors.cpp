/*
 * Supplies the functions through which chat completions write their errors. Refusals with a code,
 * the 403 for a detected secret among them, share one JSON builder; an unreadable body is answered
 * in plain text under the caller's status, and an error::Error renders its own response.
 */
#include "dialects/chat/errors.hpp"

#include <string>

#include "json/json_writer.hpp"

namespace keelgard::dialects::chat {
namespace {

http::Response refusal(unsigned status, std::string_view code, std::string_view message) {
  std::string body;
  json::Writer w(body);
  w.begin_object().key("error").begin_object();
  w.key("code").string(code);
  w.key("message").string(message);
  w.end_object().end_object();
  return http::Response::with_body(status, "application/json", std::move(body));
}

}  // namespace

const ErrorShape kErrors{
    .refusal = refusal,
    .unreadable_body =
        [](unsigned status, std::string_view message) {
          return http::Response::with_body(status, "text/plain; charset=utf-8", std::string(message));
        },
    .secret_refusal = [](std::string_view message) { return refusal(403, kSecretDetected, message); },
    .failure = [](const error::Error& error) { return error.to_response(); },
};

}  // namespace keelgard::dialects::chat
