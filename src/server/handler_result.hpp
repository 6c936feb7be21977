#pragma once

#include <expected>

#include "error/error.hpp"
#include "http/message.hpp"

namespace keelgard::server {

// What a route's answer comes to: the response, or the failure it is written
// from in the route's error shape.
using HandlerResult = std::expected<http::Response, error::Error>;

}  // namespace keelgard::server
