/*
 * Builds the ClientError values for failed outbound requests; wherever a URL goes into a text or a
 * log line, it passes through redact_url first. broken_upload and incomplete_head go through
 * sending_failure, so they read like any other failed send and differ only in the cause.
 * refused_answer and oversized_body also log a warning as they build the error, so each call
 * leaves a log line.
 */
#include "http/client_failures.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "text/one_line.hpp"
#include "text/url.hpp"

namespace keelgard::http {

using log::Target;

std::string redact_url(std::string_view url) { return text::mask_url_credentials(url, ""); }

ClientError sending_failure(ClientErrorKind kind, std::string_view url, std::string cause) {
  return ClientError{kind, fmt::format("error sending request for url ({})", redact_url(url)), {std::move(cause)}};
}

ClientError builder_failure(std::string_view url, std::string cause) {
  return ClientError{ClientErrorKind::builder, fmt::format("builder error for url ({})", redact_url(url)),
                     {std::move(cause)}};
}

ClientError body_failure(ClientErrorKind kind, std::string cause) {
  return ClientError{kind, "error reading a body from connection", {std::move(cause)}};
}

ClientError refused_answer(std::string_view url, std::string_view reason) {
  // Masked once and used for both the log line and the cause, so the two show the same URL.
  const std::string shown = redact_url(url);
  KG_WARN(Target::http, "upstream answer from {} refused: {}", shown, reason);
  return ClientError{ClientErrorKind::request, fmt::format("upstream answer refused: {}", reason),
                     {fmt::format("for url ({})", shown)}};
}

void warn_dropped_fields(std::string_view url, const ResponseHeadParser& head) {
  // The name was sent by the upstream in a field that was dropped as invalid, so it goes through
  // one_line before it is quoted in the log.
  KG_WARN(Target::http, "upstream answer from {}: {} invalid header field(s) dropped, the first named \"{}\"",
          redact_url(url), head.dropped_fields(), text::one_line(head.first_dropped_name()));
}

ClientError oversized_body(std::string_view url, std::size_t limit) {
  const std::string shown = redact_url(url);
  KG_WARN(Target::http, "upstream answer from {} is larger than the limit of {} bytes (max_upstream_body_bytes); dropped",
          shown, limit);
  // With a limit of 1000 the text reads "response body larger than the limit of 1000 bytes"; the
  // URL appears only in the cause.
  return ClientError{ClientErrorKind::body, fmt::format("response body larger than the limit of {} bytes", limit),
                     {fmt::format("more than {} bytes for url ({})", limit, shown)}};
}

ClientError broken_upload(std::string_view url) {
  return sending_failure(ClientErrorKind::request, url, "the request body broke off before its end");
}

ClientError incomplete_head(std::string_view url) {
  return sending_failure(ClientErrorKind::request, url, "the response ended without a complete head");
}

ClientError consumed_body() {
  // Same kind and text as a body_failure of kind body, so only the cause tells the two apart.
  return ClientError{ClientErrorKind::body, "error reading a body from connection", {"the body was already taken"}};
}

}  // namespace keelgard::http
