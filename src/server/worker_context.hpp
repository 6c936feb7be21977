#pragma once
// What one worker thread's handlers use: the shared state and that worker's
// own resources, reused from request to request.

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>

#include "guard/scanner.hpp"
#include "http/client/client.hpp"
#include "server/app_state.hpp"
#include "server/dialect_route.hpp"

namespace keelgard::server {

struct WorkerContext {
  WorkerContext(std::shared_ptr<const AppState> shared, boost::asio::any_io_executor worker_executor);
  WorkerContext(const WorkerContext&) = delete;
  WorkerContext& operator=(const WorkerContext&) = delete;

  std::shared_ptr<const AppState> state;
  boost::asio::any_io_executor executor;
  // This worker's shard of the statistics.
  std::shared_ptr<Guarded<Stats>> stats;
  // This worker's share of the one outbound client: its own connection pool.
  http::Client upstream_client;
  // Every dialect's readers: their buffers grow once to the largest body seen.
  DialectReaders readers;
  // The secret guard's scratch space on this worker; absent when the guard is off.
  std::optional<guard::ScanScratch> guard_scratch;

 private:
  http::ClientSettings client_settings();
};

}  // namespace keelgard::server
