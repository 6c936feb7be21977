#include "server/restart_only.hpp"

namespace keelgard::server {
namespace {

// Restores one setting and notes its name when the new file had changed it.
template <typename Value>
void keep(const Value& running, Value& next, const char* name, std::vector<std::string>& changed) {
  if (next == running) return;
  next = running;
  changed.emplace_back(name);
}

}  // namespace

std::vector<std::string> keep_restart_only_settings(const config::Config& running, config::Config& next) {
  std::vector<std::string> changed;
  const config::ServerConfig& was = running.server;
  config::ServerConfig& is = next.server;
  // The listening socket and what every connection on it is allowed.
  keep(was.bind, is.bind, "server.bind", changed);
  keep(was.max_connections, is.max_connections, "server.max_connections", changed);
  keep(was.max_requests_in_flight, is.max_requests_in_flight, "server.max_requests_in_flight", changed);
  keep(was.client_header_timeout_secs, is.client_header_timeout_secs, "server.client_header_timeout_secs", changed);
  keep(was.client_body_timeout_secs, is.client_body_timeout_secs, "server.client_body_timeout_secs", changed);
  keep(was.client_write_timeout_secs, is.client_write_timeout_secs, "server.client_write_timeout_secs", changed);
  // Bounds of the client's request heads and upstreams' answer heads alike.
  keep(was.max_header_bytes, is.max_header_bytes, "server.max_header_bytes", changed);
  keep(was.max_header_count, is.max_header_count, "server.max_header_count", changed);
  // The outbound client of each worker, built once with its pool.
  keep(was.upstream_timeout_secs, is.upstream_timeout_secs, "server.upstream_timeout_secs", changed);
  keep(was.max_upstream_body_bytes, is.max_upstream_body_bytes, "server.max_upstream_body_bytes", changed);
  // The usage ledger, opened once when serving starts (prices are read by
  // the dashboard built with it).
  keep(running.usage, next.usage, "usage", changed);
  // The logger, installed once before the first line.
  keep(running.logging.level, next.logging.level, "logging.level", changed);
  keep(running.logging.format, next.logging.format, "logging.format", changed);
  keep(running.logging.file, next.logging.file, "logging.file", changed);
  keep(running.logging.include_request_id, next.logging.include_request_id, "logging.include_request_id", changed);
  return changed;
}

}  // namespace keelgard::server
