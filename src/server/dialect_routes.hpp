#pragma once
// The registration table of the wire dialects keelgard serves: each path with
// its protocol, error shape, reader and answer. The router, the request path
// and (through the protocol) the plan's local target read it; a new dialect
// is a reader, a Dialect for the executors and an entry here.

#include <span>
#include <string_view>

#include "server/dialect_request.hpp"

namespace keelgard::server {

std::span<const DialectRoute> dialect_routes();

// The route serving `path`, or null.
const DialectRoute* dialect_route(std::string_view path);

}  // namespace keelgard::server
