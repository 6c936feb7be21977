/*
 * Fills the dialect's error table with functions that all end in error_body and a JSON response
 * carrying the same status, so the type in the body agrees with the HTTP status.
 */
#include "dialects/responses/errors.hpp"

#include <string>

#include "dialects/responses/error_body.hpp"

namespace keelgard::dialects::responses {
namespace {

http::Response json_answer(unsigned status, std::string body) {
  return http::Response::with_body(status, "application/json", std::move(body));
}

http::Response refusal(unsigned status, std::string_view code, std::string_view message) {
  return json_answer(status, error_body(status, message, code));
}

}  // namespace

// An unreadable body passes no code, which leaves "code" null in the answer; the other three
// entries supply one.
const ErrorShape kErrors{
    .refusal = refusal,
    .unreadable_body = [](unsigned status,
                          std::string_view message) { return json_answer(status, error_body(status, message)); },
    .secret_refusal = [](std::string_view message) { return refusal(403, kSecretDetected, message); },
    .failure = [](const error::Error& error) { return refusal(error.status(), error.code(), error.text()); },
};

}  // namespace keelgard::dialects::responses
