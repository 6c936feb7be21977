#pragma once
// Our own errors on the Messages route, in the shape Messages clients read:
// {"type":"error","error":{"type":...,"message":...}}. The status stays the
// one chat answers with; the type names it in the dialect's words:
//
//   400, and any other 4xx not below  invalid_request_error
//   401                                authentication_error
//   403                                permission_error
//   404                                not_found_error
//   413                                request_too_large
//   429                                rate_limit_error
//   500, 502, 504, and any other 5xx   api_error
//
// "overloaded_error" is kept for an upstream that says so itself (its 529
// passes through unchanged): an upstream we could not reach or that timed
// out is a failure of the call, not a statement about capacity, and clients
// treat api_error as worth a retry as well.

#include <optional>
#include <string>
#include <string_view>

namespace keelgard::dialects::messages {

std::string_view error_type(unsigned status);

// The compact JSON error body; `message` is escaped as needed. `type`
// replaces the status's own for an error of ours with a name of its own.
std::string error_body(unsigned status, std::string_view message,
                       std::optional<std::string_view> type = std::nullopt);

}  // namespace keelgard::dialects::messages
