#pragma once
// Turns a failed libcurl transfer into a ClientError: which kind of failure
// it was (depending on whether the response head had arrived), a display text
// naming the URL, and curl's own explanation as the cause.

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "http/client_error.hpp"
#include "http/client_failures.hpp"

namespace keelgard::http {

// Where the transfer was when it failed: failures before the head mean no
// response was obtained, failures after it mean the body broke off.
enum class TransferPhase { awaiting_head, reading_body };

ClientErrorKind classify_curl_code(CURLcode code, TransferPhase phase);

// `detail` is curl's error buffer (may be empty); without it curl's generic
// text for the code is used as the cause.
ClientError curl_failure(CURLcode code, TransferPhase phase, std::string_view url, std::string_view detail);

}  // namespace keelgard::http
