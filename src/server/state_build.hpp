#pragma once
// Turning a loaded configuration into the state requests are served with,
// with every check that start-up makes; a reload makes the same ones.

#include <expected>

#include "config/config.hpp"
#include "error/error.hpp"
#include "server/app_state.hpp"

namespace keelgard::server {

// Checks `config` as start-up does (the bind address, an open bind, the keys
// of a shared gateway, the HTTP stack, the guard's rules) and builds its state.
// `running` is the state in force when reloading, null at start: its request
// count, statistics and metrics carry on into the new state, and its guard
// rules are reused when the guard's settings have not changed.
std::expected<AppState, error::Error> build_app_state(config::Config config, const AppState* running);

}  // namespace keelgard::server
