#pragma once
// The settings a reload cannot change: they are bound when the service starts
// (the listening socket and its limits, the outbound client's pools, the
// logger). A reloaded configuration keeps their running values.

#include <string>
#include <vector>

#include "config/config.hpp"

namespace keelgard::server {

// Puts the running value of every such setting back into `next`, and names
// (as dotted keys, in a fixed order) those whose value `next` had changed.
std::vector<std::string> keep_restart_only_settings(const config::Config& running, config::Config& next);

}  // namespace keelgard::server
