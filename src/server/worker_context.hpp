#pragma once
// What one worker thread's handlers use: the shared state and that worker's
// own resources, reused from request to request.

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>

#include "dialects/messages/request_reader.hpp"
#include "dialects/messages/usage.hpp"
#include "dialects/responses/request_reader.hpp"
#include "dialects/responses/usage.hpp"
#include "guard/scanner.hpp"
#include "http/client/client.hpp"
#include "server/app_state.hpp"
#include "server/usage_report.hpp"
#include "types/chat_request_reader.hpp"

namespace keelgard::server {

struct WorkerContext {
  WorkerContext(std::shared_ptr<const AppState> shared, boost::asio::any_io_executor worker_executor);
  WorkerContext(const WorkerContext&) = delete;
  WorkerContext& operator=(const WorkerContext&) = delete;

  std::shared_ptr<const AppState> state;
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
  // The secret guard's scratch space on this worker; absent when the guard is off.
  std::optional<guard::ScanScratch> guard_scratch;

 private:
  http::ClientSettings client_settings();
};

}  // namespace keelgard::server
