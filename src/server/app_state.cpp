#include "server/app_state.hpp"

#include <cstdio>
#include <cstdlib>

namespace keelgard::server {

AppState AppState::clone_for_router() const {
  auto pipeline_copy = pipeline::Pipeline::create(config);
  if (!pipeline_copy) {
    std::fprintf(stderr, "Failed to clone pipeline: %s\n", pipeline_copy.error().diagnostic().c_str());
    std::abort();
  }
  return AppState{config, std::move(*pipeline_copy), upstream_client, request_count, stats, client_keys, metrics,
                  guard_scanner, usage_ledger, dashboard};
}

http::ClientSettings upstream_client_settings(const config::ServerConfig& server) {
  constexpr std::uint64_t kMaxSeconds = 1'000'000'000ULL;  // keeps the millisecond count in range
  http::ClientSettings settings;
  settings.connect_timeout = std::chrono::seconds(10);
  settings.total_timeout = std::chrono::seconds(std::min(server.upstream_timeout_secs, kMaxSeconds));
  settings.idle_connection_lifetime = std::chrono::seconds(30);
  settings.tcp_keepalive = std::chrono::seconds(15);
  settings.max_whole_body = static_cast<std::size_t>(server.max_upstream_body_bytes);
  settings.max_header_bytes = static_cast<std::size_t>(server.max_header_bytes);
  settings.max_header_count = static_cast<std::size_t>(server.max_header_count);
  return settings;
}

std::shared_ptr<metrics::Metrics> metrics_for(const config::Config& config) {
  std::vector<std::string> models{config.llm.model};
  for (const auto& upstream : config.upstreams) models.insert(models.end(), upstream.models.begin(), upstream.models.end());
  return std::make_shared<metrics::Metrics>(std::move(models));
}

}  // namespace keelgard::server
