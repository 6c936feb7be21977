#pragma once
// The OpenAI-style list of every model the service can route: the local
// model first, then each upstream's models, each name once.

#include <string>

#include "config/config.hpp"
#include "http/message.hpp"
#include "server/app_state.hpp"

namespace keelgard::server {

std::string build_models_list(const config::Config& config);
http::Response models_handler(const AppState& state);

}  // namespace keelgard::server
