#pragma once
// What every connection of a worker is served with.

#include "http/server/handler.hpp"
#include "http/server/idle_connections.hpp"
#include "http/server/server_load.hpp"

namespace keelgard::http::server {

struct Serving {
  const Handler& handler;
  const RouteTraitsRule& route_traits;
  const Limits& limits;
  ServerLoad& load;         // server-wide
  IdleConnections& idle;    // this worker's
};

}  // namespace keelgard::http::server
