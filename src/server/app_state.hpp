#pragma once
// The state every handler receives: the configuration, the outbound
// client settings, the shared statistics and metrics. Immutable
// once built; a reload builds a whole new one (see state_holder.hpp) that
// shares the statistics, metrics and ledger of the one before.

#include <cstdint>
#include <memory>

#include "config/config.hpp"
#include "guard/scanner.hpp"
#include "http/client_settings.hpp"
#include "metrics/metrics.hpp"
#include "server/guarded.hpp"
#include "server/stats_shards.hpp"
#include "usage/usage_recorder.hpp"

namespace keelgard::server {

class ClientKeyTable;
class DashboardFeed;
class LocalPool;

struct AppState {
  config::Config config;
  // Settings of the client that carries every chat-completion call; each
  // worker thread runs its own client built from them.
  http::ClientSettings upstream_client;
  // The statistics, a shard per worker.
  std::shared_ptr<StatsShards> stats;
  // The keys clients must present (server.client_keys), ready to compare;
  // empty when the gateway is open.
  std::shared_ptr<const ClientKeyTable> client_keys;
  std::shared_ptr<metrics::Metrics> metrics;
  // The secret guard's compiled rules; null when the guard is off.
  std::shared_ptr<const guard::Scanner> guard_scanner;
  // The usage ledger once serving starts; null when the configuration turns
  // it off.
  std::shared_ptr<usage::UsageRecorder> usage_ledger;
  // The dashboard's figures, once serving starts.
  std::shared_ptr<DashboardFeed> dashboard;
  // The local servers and what each is doing.
  std::shared_ptr<LocalPool> local_pool;
};

http::ClientSettings upstream_client_settings(const config::ServerConfig& server);

// Metrics whose model labels are the local model and every upstream's models.
std::shared_ptr<metrics::Metrics> metrics_for(const config::Config& config);

}  // namespace keelgard::server
