#pragma once
// "/stats": the request counter, every statistics counter, per-model entries
// and a few configuration values, keys in byte order.

#include "http/message.hpp"
#include "server/app_state.hpp"

namespace keelgard::server {

http::Response stats_handler(const AppState& state);

}  // namespace keelgard::server
