#pragma once
// The client object of the local model endpoint: its settings and the HTTP
// client settings built for them. Requests to the local model go through the
// shared upstream client instead; this one exists so a broken HTTP stack
// stops the start rather than the first request.

#include <expected>

#include "config/config.hpp"
#include "error/error.hpp"
#include "http/client/client.hpp"

namespace keelgard::llm {

class LlmClient {
 public:
  static std::expected<LlmClient, error::Error> create(config::LlmConfig config);

  const config::LlmConfig& config() const { return config_; }
  const http::ClientSettings& client() const { return client_; }

 private:
  LlmClient(config::LlmConfig config, http::ClientSettings client)
      : config_(std::move(config)), client_(client) {}

  config::LlmConfig config_;
  http::ClientSettings client_;
};

}  // namespace keelgard::llm
