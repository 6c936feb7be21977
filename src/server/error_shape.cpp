/*
 * Defines how each of three wire formats words its errors, as one table of functions per format:
 * for a refusal, an unreadable body, a detected secret and an internal error. A caller holding an
 * ErrorShape needs no knowledge of the format behind it. The tables share the small builders above
 * them, which make the JSON body and wrap it in a response.
 */
#include "server/error_shape.hpp"

#include <string>

#include "dialects/messages/error_body.hpp"
#include "dialects/responses/error_body.hpp"
#include "json/json_writer.hpp"

namespace keelgard::server {
namespace {

http::Response json_answer(unsigned status, std::string body) {
  return http::Response::with_body(status, "application/json", std::move(body));
}

http::Response chat_refusal(unsigned status, std::string_view code, std::string_view message) {
  std::string body;
  json::Writer w(body);
  w.begin_object().key("error").begin_object();
  w.key("code").string(code);
  w.key("message").string(message);
  w.end_object().end_object();
  // The writer appends to body, so the string is moved out only after both objects are closed.
  return json_answer(status, std::move(body));
}

// The code is dropped, but the parameter stays so that the function fits the same refusal field as
// the other formats.
http::Response messages_refusal(unsigned status, std::string_view /*code*/, std::string_view message) {
  return json_answer(status, dialects::messages::error_body(status, message));
}

http::Response responses_refusal(unsigned status, std::string_view code, std::string_view message) {
  return json_answer(status, dialects::responses::error_body(status, message, code));
}

}  // namespace

// Failures use the error's own to_response(), while the other two tables rebuild the answer from
// its status and text.
const ErrorShape kChatErrors{
    .refusal = chat_refusal,
    .unreadable_body =
        [](unsigned status, std::string_view message) {
          // Chat answers an unreadable body with bare text; the other two formats keep their JSON
          // error object.
          return http::Response::with_body(status, "text/plain; charset=utf-8", std::string(message));
        },
    .secret_refusal = [](std::string_view message) { return chat_refusal(403, kSecretDetected, message); },
    .failure = [](const error::Error& error) { return error.to_response(); },
};

const ErrorShape kMessagesErrors{
    .refusal = messages_refusal,
    .unreadable_body = [](unsigned status,
                          std::string_view message) { return messages_refusal(status, {}, message); },
    .secret_refusal =
        [](std::string_view message) {
          // Calls error_body directly, because messages_refusal would discard the code that marks
          // a detected secret.
          return json_answer(403, dialects::messages::error_body(403, message, kSecretDetected));
        },
    .failure =
        [](const error::Error& error) { return messages_refusal(error.status(), {}, error.text()); },
};

const ErrorShape kResponsesErrors{
    .refusal = responses_refusal,
    .unreadable_body =
        [](unsigned status, std::string_view message) {
          // Passes no code, unlike responses_refusal, since this function is given only a status
          // and a message.
          return json_answer(status, dialects::responses::error_body(status, message));
        },
    .secret_refusal = [](std::string_view message) { return responses_refusal(403, kSecretDetected, message); },
    .failure = [](const error::Error& error) { return responses_refusal(error.status(), error.code(), error.text()); },
};

}  // namespace keelgard::server
