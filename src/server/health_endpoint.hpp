#pragma once
// "/health": the service is up.

#include "http/message.hpp"

namespace keelgard::server {

http::Response health_handler();

}  // namespace keelgard::server
