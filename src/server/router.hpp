#pragma once
// The route table behind the cross-origin layer.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <random>
#include <string_view>

#include "dialects/messages/request_reader.hpp"
#include "dialects/messages/usage.hpp"
#include "dialects/responses/request_reader.hpp"
#include "dialects/responses/usage.hpp"
#include "guard/scanner.hpp"
#include "http/client/client.hpp"
#include "http/message.hpp"
#include "http/server/handler.hpp"
#include "log/request_id.hpp"
#include "server/app_state.hpp"
#include "server/state_holder.hpp"
#include "server/usage_report.hpp"
#include "types/chat_request_reader.hpp"

namespace keelgard::server {

// What one worker thread keeps for every request it serves: its view of the
// state in force and its own resources.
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
  // This worker's share of the one outbound client: its own connection pool.
  http::Client upstream_client;
  // Reused across requests: their buffers grow once to the largest body seen.
  types::ChatRequestReader request_reader;
  UsageReader usage_reader;
  dialects::messages::RequestReader messages_reader;
  dialects::messages::UsageReader messages_usage_reader;
  dialects::responses::RequestReader responses_reader;
  dialects::responses::UsageReader responses_usage_reader;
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

// What a handler works with: the state its request started with, kept for the
// request's whole life, and its worker's resources.
struct WorkerContext {
  WorkerContext(Worker& worker, std::shared_ptr<const AppState> request_state);
  WorkerContext(const WorkerContext&) = delete;
  WorkerContext& operator=(const WorkerContext&) = delete;

  std::shared_ptr<const AppState> state;
  log::RequestId request_id;
  boost::asio::any_io_executor executor;
  http::Client& upstream_client;
  types::ChatRequestReader& request_reader;
  UsageReader& usage_reader;
  dialects::messages::RequestReader& messages_reader;
  dialects::messages::UsageReader& messages_usage_reader;
  dialects::responses::RequestReader& responses_reader;
  dialects::responses::UsageReader& responses_usage_reader;
  std::optional<guard::ScanScratch>& guard_scratch;
};

// Runs one request on the state in force when it starts.
boost::asio::awaitable<http::Response> route_request(Worker& worker, http::Request request);

// What the server must know of a route before it reads the body: the
// pass-through routes take their bodies as they arrive (they are never held),
// and the routes answered from memory run even at the in-flight limit.
http::server::RouteTraits route_traits(std::string_view method, std::string_view path);

}  // namespace keelgard::server
