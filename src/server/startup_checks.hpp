#pragma once
// What the start (and every reload) proves before a state is served: that
// the HTTP stack can make a transfer with the local model's settings, so a
// broken stack stops the start rather than the first request.

#include <expected>

#include "config/config.hpp"
#include "error/error.hpp"

namespace keelgard::server {

std::expected<void, error::Error> check_http_stack(const config::LlmConfig& llm);

}  // namespace keelgard::server
