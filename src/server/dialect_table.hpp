#pragma once
// The registration table of the wire dialects keelgard serves: every path of
// every dialect, in one list.

#include <span>
#include <string_view>

#include "server/dialect_route.hpp"

namespace keelgard::server {

std::span<const DialectRoute> dialect_routes();

// The route serving `path`, or null.
const DialectRoute* dialect_route(std::string_view path);

}  // namespace keelgard::server
