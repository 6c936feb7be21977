#pragma once
// What the two executors of a routing plan work with: the state the request
// started with, its worker's statistics and executor, the upstream every
// attempt is sent through, and the local server slot its local attempt
// holds. Built from the worker for a request, or around a fake upstream in
// tests.

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>

#include "http/upstream.hpp"
#include "server/app_state.hpp"
#include "server/guarded.hpp"
#include "server/local_pool.hpp"
#include "server/stats.hpp"

namespace keelgard::server {

struct AttemptContext {
  std::shared_ptr<const AppState> state;
  std::shared_ptr<Guarded<Stats>> stats;
  boost::asio::any_io_executor executor;  // where an unreachable upstream is probed
  http::Upstream& upstream;
  // Given back when the request moves to its remote fallback, or when its
  // answer ends.
  std::optional<LocalPool::Lease> local_slot{};
};

}  // namespace keelgard::server
