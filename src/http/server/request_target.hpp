#pragma once
// The request target in its one normal form, decided once at the head,
// before any route sees it: every later comparison and every forwarded URL
// works on this form, so no spelling of a path (percent-encoded dots, empty
// or dot segments) can mean one thing to the router and another to an
// upstream.

#include <expected>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace keelgard::http::server {

struct NormalTarget {
  std::string path;   // normalised, starts with "/"
  std::string query;  // as sent, "?" included; empty without one
};

// Why a target has no normal form; the text goes to the client.
struct TargetRefusal {
  std::string_view reason;
};

// Percent-decodes unreserved characters, merges repeated slashes and resolves
// dot segments (RFC 3986 §5.2.4). Refused: a path with an encoded slash or
// backslash, a backslash, a NUL, a ".." above the root, or one that starts
// under "/v1" and leaves it. A target that is not a path (an absolute form,
// "*") is kept as sent: no route serves it.
std::expected<NormalTarget, TargetRefusal> normalize_target(std::string_view target);

// The 400 answer to a target without a normal form.
Response bad_target_response(const TargetRefusal& refusal);

}  // namespace keelgard::http::server
