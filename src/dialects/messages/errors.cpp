/*
 * Fills the table of error writers for this dialect; each entry ends in the same JSON answer, and
 * only the secret refusal sets the error type itself instead of taking it from the status.
 */
#include "dialects/messages/errors.hpp"

#include <string>

#include "dialects/messages/error_body.hpp"

namespace keelgard::dialects::messages {
namespace {

http::Response json_answer(unsigned status, std::string body) {
  return http::Response::with_body(status, "application/json", std::move(body));
}

// Anthropic's error shape has a type, not a code of ours.
http::Response refusal(unsigned status, std::string_view /*code*/, std::string_view message) {
  return json_answer(status, error_body(status, message));
}

}  // namespace

// The extern declaration in the header gives this const external linkage; without it other sources
// could not link to it.
const ErrorShape kErrors{
    .refusal = refusal,
    .unreadable_body = [](unsigned status, std::string_view message) { return refusal(status, {}, message); },
    .secret_refusal = [](std::string_view message) { return json_answer(403, error_body(403, message, kSecretDetected)); },
    .failure = [](const error::Error& error) { return refusal(error.status(), {}, error.text()); },
};

}  // namespace keelgard::dialects::messages
