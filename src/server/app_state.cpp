/*
 * Derives from the configuration the limits of the outbound client and the model labels the
 * metrics start with.
 */
#include "server/app_state.hpp"

#include <algorithm>

namespace keelgard::server {

http::ClientSettings upstream_client_settings(const config::ServerConfig& server) {
  constexpr std::uint64_t kMaxSeconds = 1'000'000'000ULL;  // keeps the millisecond count in range
  http::ClientSettings settings;
  settings.connect_timeout = std::chrono::seconds(10);
  // A configured 5,000,000,000 seconds is cut to 1,000,000,000, which is 10^12 milliseconds and
  // still fits a 64-bit count.
  settings.total_timeout = std::chrono::seconds(std::min(server.upstream_timeout_secs, kMaxSeconds));
  settings.idle_connection_lifetime = std::chrono::seconds(30);
  settings.tcp_keepalive = std::chrono::seconds(15);
  settings.max_whole_body = static_cast<std::size_t>(server.max_upstream_body_bytes);
  settings.max_header_bytes = static_cast<std::size_t>(server.max_header_bytes);
  settings.max_header_count = static_cast<std::size_t>(server.max_header_count);
  return settings;
}

std::shared_ptr<metrics::Metrics> metrics_for(const config::Config& config) {
  // The local model goes first; a model listed by two upstreams is handed over twice, since
  // nothing here removes duplicates.
  std::vector<std::string> models{config.llm.model};
  for (const auto& upstream : config.upstreams) models.insert(models.end(), upstream.models.begin(), upstream.models.end());
  return std::make_shared<metrics::Metrics>(std::move(models));
}

}  // namespace keelgard::server
