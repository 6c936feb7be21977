#pragma once
// The body of one attempt to a server that speaks Responses: the client's
// bytes, with the model and the kept input items put in where the overrides
// say. Every other byte travels exactly as the client sent it; with no
// overrides the body is the client's own.

#include <string>
#include <string_view>

#include "routing/body_overrides.hpp"
#include "dialects/responses/responses_request.hpp"

namespace keelgard::dialects::responses {

// `request` must have been read from `body`. A text input is one item: kept
// or not. Kept positions outside the input are passed over.
std::string write_request(std::string_view body, const ResponsesRequest& request, const routing::BodyOverrides& overrides);

}  // namespace keelgard::dialects::responses
