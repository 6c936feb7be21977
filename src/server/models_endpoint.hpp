#pragma once
// The OpenAI-style list of every model the service can route: the local
// model first, then each upstream's models, each name once.

#include <string>

#include "config/config.hpp"
#include "http/message.hpp"
#include "server/app_state.hpp"

namespace keelgard::server {

class LocalPool;

std::string build_models_list(const config::Config& config);
// With a pool of local servers, each server's model first, with the server's
// name, state ("up" or "backing_off") and requests in flight.
std::string build_models_list(const config::Config& config, const LocalPool& pool);
http::Response models_handler(const AppState& state);

}  // namespace keelgard::server
