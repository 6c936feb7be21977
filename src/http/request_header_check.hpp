#pragma once
// What a caller may put in an outbound request's head. Only what the caller
// gave goes on the wire, plus Host and the body's framing, which the client
// writes itself: a caller's framing header could contradict the body
// actually sent and desynchronise the connection, and a name or value that
// breaks the field grammar could split the head.

#include <optional>

#include "http/client_error.hpp"
#include "http/message.hpp"

namespace keelgard::http {

// A builder error naming the first header that cannot be sent, if any.
std::optional<ClientError> refused_request_header(const Headers& headers);

}  // namespace keelgard::http
