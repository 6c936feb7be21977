/*
 * Makes routing plans against the current load of the local servers and pairs a local first
 * attempt with a slot on its server. Planning loops: it reads the loads, plans, then either waits
 * for a slot, returns, or starts over when the slot was lost to another request. The remaining
 * functions tell the pool how a server fared and tie a slot to a streamed answer.
 */
#include "server/local_plan.hpp"

#include <algorithm>

#include "log/log.hpp"
#include "text/one_line.hpp"

namespace keelgard::server {
namespace {

// Forwards chunks unchanged; the lease is not read, merely owned, so the slot stays taken as long
// as this stream exists.
class LeasedStream final : public http::BodyStream {
 public:
  LeasedStream(std::unique_ptr<http::BodyStream> events, LocalPool::Lease lease)
      : events_(std::move(events)), lease_(std::move(lease)) {}

  boost::asio::awaitable<http::BodyChunk> next() override { return events_->next(); }

 private:
  std::unique_ptr<http::BodyStream> events_;
  LocalPool::Lease lease_;
};

// The result points into `attempt` and is valid only as long as that lives; it is null for a
// remote attempt or a target of another type.
const routing::LocalEndpoint* local_endpoint(const routing::Attempt& attempt) {
  return attempt.is_local() ? std::get_if<routing::LocalEndpoint>(&attempt.target) : nullptr;
}

routing::Refusal busy_refusal(std::uint64_t queue_timeout_ms) {
  // A client that retries sooner than the queue would have waited only finds
  // it full again.
  const std::uint64_t retry_after = std::max<std::uint64_t>(1, (queue_timeout_ms + 999) / 1000);
  return routing::Refusal{503, "Every local server for this request is busy; retry later", retry_after};
}

}  // namespace

boost::asio::awaitable<PooledPlan> plan_on_pool(const AppState& state, const routing::RoutingView& view,
                                                const routing::HeaderLookup& header) {
  LocalPool& pool = *state.local_pool;
  const std::uint64_t queue_timeout_ms = state.config.routing.local_queue_timeout_ms;
  // Fixed before the loop, so a request that is woken and planned again several times does not get
  // a fresh waiting period each time.
  const auto deadline = LocalPool::Clock::now() + std::chrono::milliseconds(queue_timeout_ms);
  for (;;) {
    // Read before the loads: a slot freed between the two reads then shows as a newer generation,
    // and the wait below does not miss it.
    const std::uint64_t seen = pool.generation();
    const auto loads = pool.loads(LocalPool::Clock::now());
    routing::Plan plan = routing::plan_route(state.config, view, routing::LocalServers{pool.servers(), loads}, header);
    if (plan.wait_for_local) {
      KG_INFO(log::Target::server, "Every local server for model={} is busy — waiting up to {} ms",
              text::one_line(view.model), queue_timeout_ms);
      const auto waited = co_await pool.wait_for_slot(seen, deadline);
      if (waited == LocalPool::WaitResult::woken) continue;
      // The wait is over, so the flag is cleared and the plan carries a refusal instead, without a
      // lease.
      plan.wait_for_local = false;
      plan.refusal = busy_refusal(queue_timeout_ms);
      co_return PooledPlan{std::move(plan), std::nullopt};
    }
    const routing::LocalEndpoint* endpoint = plan.refusal ? nullptr : local_endpoint(plan.first);
    // Refused plans and remote first attempts need no slot.
    if (!endpoint) co_return PooledPlan{std::move(plan), std::nullopt};
    if (auto lease = pool.try_acquire(endpoint->server)) co_return PooledPlan{std::move(plan), std::move(lease)};
    // Another request took the last slot after the loads were read: the
    // plan is made again on the new loads.
  }
}

void report_local_reached(const AttemptContext& attempts, const routing::Attempt& attempt) {
  if (const auto* endpoint = local_endpoint(attempt)) attempts.state->local_pool->report_answered(endpoint->server);
}

void report_local_unreachable(const AttemptContext& attempts, const routing::Attempt& attempt,
                              bool connect_or_timeout) {
  // Other failures say nothing about whether the server can be reached, so the pool is left as it
  // was.
  if (!connect_or_timeout) return;
  if (const auto* endpoint = local_endpoint(attempt))
    attempts.state->local_pool->report_unreachable(endpoint->server, LocalPool::Clock::now());
}

std::unique_ptr<http::BodyStream> holding_lease(std::unique_ptr<http::BodyStream> events, LocalPool::Lease lease) {
  return std::make_unique<LeasedStream>(std::move(events), std::move(lease));
}

}  // namespace keelgard::server
