#pragma once
// The route table behind the cross-origin layer.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "http/message.hpp"
#include "server/app_state.hpp"

namespace keelgard::server {

// What one worker thread's handlers use: the shared state and that worker's
// own resources.
struct WorkerContext {
  std::shared_ptr<const AppState> state;
  boost::asio::any_io_executor executor;
};

boost::asio::awaitable<http::Response> route_request(const WorkerContext& worker, http::Request request);

}  // namespace keelgard::server
