#pragma once
// What one worker thread keeps for every request it serves (`Worker`), and
// what a handler works with (`WorkerContext`): the state its request started
// with, kept for the request's whole life, and its worker's resources.

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <random>

#include "guard/scanner.hpp"
#include "http/outbound/upstream_chooser.hpp"
#include "log/request_id.hpp"
#include "server/app_state.hpp"
#include "server/dialect_readers.hpp"
#include "server/guarded.hpp"
#include "server/state_holder.hpp"
#include "server/stats.hpp"

namespace keelgard::server {

class Worker {
 public:
  Worker(std::shared_ptr<const StateHolder> states, boost::asio::any_io_executor worker_executor);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // The state a request starting now uses, with the guard's scratch space
  // made to fit its rules.
  std::shared_ptr<const AppState> state_for_new_request();
  // A new request's id for the log: random, so ids stay apart across workers
  // and restarts; never 0.
  log::RequestId new_request_id();

  boost::asio::any_io_executor executor;
  // This worker's shard of the statistics, the same across reloads.
  std::shared_ptr<Guarded<Stats>> stats;
  // This worker's share of the one outbound client: its own connection
  // pools, plain HTTP/1.1 for http:// upstreams and curl for the rest.
  http::UpstreamChooser upstream;
  // Every dialect's readers: their buffers grow once to the largest body seen.
  DialectReaders readers;
  // The secret guard's scratch space on this worker, fitted to every rule set
  // a request here has used; absent until the guard is first on.
  std::optional<guard::ScanScratch> guard_scratch;

 private:
  http::ClientSettings client_settings(const AppState& initial);

  WorkerStateView states_;
  std::mt19937_64 request_ids_;
  // The rules the scratch space was last fitted to, held so that a new rule
  // set is never mistaken for it.
  std::shared_ptr<const guard::Scanner> fitted_scanner_;
};

struct WorkerContext {
  WorkerContext(Worker& worker, std::shared_ptr<const AppState> request_state);
  WorkerContext(const WorkerContext&) = delete;
  WorkerContext& operator=(const WorkerContext&) = delete;

  std::shared_ptr<const AppState> state;
  log::RequestId request_id;
  boost::asio::any_io_executor executor;
  std::shared_ptr<Guarded<Stats>>& stats;
  http::Upstream& upstream;
  DialectReaders& readers;
  std::optional<guard::ScanScratch>& guard_scratch;
};

}  // namespace keelgard::server
