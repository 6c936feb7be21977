#pragma once
// YAML text -> configuration records. Unknown keys are ignored at every level,
// a record key given twice is an error, merge keys are resolved, and numbers
// must fit their fields exactly. Errors name the key path and the position:
// "server.upstream_timeout_secs: invalid value: integer `-1`, expected u64 at line 3 column 26".

#include <expected>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace keelgard::config {

// Reads the records only; validation is a separate step.
std::expected<Config, std::string> read_config_yaml(std::string_view text);

}  // namespace keelgard::config
