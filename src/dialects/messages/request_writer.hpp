#pragma once
// The body of one attempt: the client's bytes, with the model and the kept
// messages put in where the overrides say. Every other byte (unknown keys,
// numbers as written, escapes, white space, key order) travels exactly as
// the client sent it; with no overrides the body is the client's own.

#include <string>
#include <string_view>

#include "routing/body_overrides.hpp"
#include "dialects/messages/messages_request.hpp"

namespace keelgard::dialects::messages {

// `request` must have been read from `body`. Kept positions outside the
// conversation are passed over.
std::string write_request(std::string_view body, const MessagesRequest& request, const routing::BodyOverrides& overrides);

}  // namespace keelgard::dialects::messages
