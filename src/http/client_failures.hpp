#pragma once
// The failures both outbound clients report in the same words, whichever of
// them carried the request: the error texts callers log and hand on, and the
// warnings an answer that breaks our bounds leaves in the log.

#include <cstddef>
#include <string>
#include <string_view>

#include "http/client_error.hpp"
#include "http/response_head.hpp"

namespace keelgard::http {

// The URL without any user:password part, for texts that reach logs.
std::string redact_url(std::string_view url);

// No answer was obtained for `url`: "error sending request for url (…)".
ClientError sending_failure(ClientErrorKind kind, std::string_view url, std::string cause);
// The request could not be made: "builder error for url (…)".
ClientError builder_failure(std::string_view url, std::string cause);
// The answer's body broke off (a body error, or a time-out while reading it).
ClientError body_failure(ClientErrorKind kind, std::string cause);

// The answer's head broke its bounds or was no head at all; logged as a warning.
ClientError refused_answer(std::string_view url, std::string_view reason);
// Once per answer whose head had fields dropped: how many, and the first one's name.
void warn_dropped_fields(std::string_view url, const ResponseHeadParser& head);
// A body read whole went past `limit`; logged as a warning.
ClientError oversized_body(std::string_view url, std::size_t limit);
// The body source of a passed-on request failed before its end.
ClientError broken_upload(std::string_view url);
// The connection ended after some of the head, before its blank line.
ClientError incomplete_head(std::string_view url);
// `read_all` or `body_stream` after the body had already been handed out.
ClientError consumed_body();

}  // namespace keelgard::http
