#pragma once
// Planning against the pool of local servers: the plan is made on the
// servers' loads of the moment, a local attempt takes its server's slot
// before it is sent, and a request that must go local while every server for
// it is full waits for a slot (up to routing.local_queue_timeout_ms) and is
// planned again.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

#include "http/message.hpp"
#include "routing/plan.hpp"
#include "server/app_state.hpp"
#include "server/attempt_context.hpp"
#include "server/local_pool.hpp"

namespace keelgard::server {

struct PooledPlan {
  routing::Plan plan;
  // The local attempt's slot, held until its answer ends.
  std::optional<LocalPool::Lease> lease;
};

// `header` reads the request's headers for the rules that match one.
boost::asio::awaitable<PooledPlan> plan_on_pool(const AppState& state, const routing::RoutingView& view,
                                                const routing::HeaderLookup& header);

// What a local attempt told of its server: no answer head for a refused
// connection or a time-out, or an answer.
void report_local_reached(const AttemptContext& attempts, const routing::Attempt& attempt);
void report_local_unreachable(const AttemptContext& attempts, const routing::Attempt& attempt,
                              bool connect_or_timeout);

// A streamed answer that keeps its local server's slot until its last byte.
std::unique_ptr<http::BodyStream> holding_lease(std::unique_ptr<http::BodyStream> events, LocalPool::Lease lease);

}  // namespace keelgard::server
