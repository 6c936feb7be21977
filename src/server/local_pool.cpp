/*
 * Counts requests per local server, known by its index, and keeps each one's back-off. The
 * intended order is to read the generation, then the loads, then call try_acquire; a request that
 * finds its server full waits with that generation and starts over, as a wake-up brings no slot.
 * The end of a Lease runs release, which wakes the queue. Back-off shows only in loads:
 * try_acquire does not look at it.
 */
#include "server/local_pool.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace keelgard::server {

namespace {

constexpr std::chrono::milliseconds kFirstBackoff{1000};
constexpr std::chrono::milliseconds kLongestBackoff{30000};

}  // namespace

std::chrono::milliseconds next_backoff(std::chrono::milliseconds last) {
  if (last < kFirstBackoff) return kFirstBackoff;
  // From 0 the steps are 1000, 2000, 4000, 8000, 16000, then 30000, as 32000 is cut to the cap.
  return std::min(last * 2, kLongestBackoff);
}

LocalPool::LocalPool(std::vector<config::LocalServerConfig> servers, bool pooled)
    : servers_(std::move(servers)), pooled_(pooled), states_(std::make_unique<ServerState[]>(servers_.size())) {}

std::vector<routing::LocalServerLoad> LocalPool::loads(Clock::time_point now) const {
  std::vector<routing::LocalServerLoad> loads;
  if (!pooled_) return loads;
  loads.reserve(servers_.size());
  const auto now_ticks = now.time_since_epoch().count();
  for (std::size_t i = 0; i < servers_.size(); ++i) {
    const ServerState& state = states_[i];
    routing::LocalServerLoad load{.in_flight = state.in_flight.load(std::memory_order_relaxed)};
    const auto until = state.backoff_until.load(std::memory_order_relaxed);
    if (until > now_ticks) {
      load.backing_off = true;
      // Rounded up, so 1.2 s left is told as 2 and a server backing off never shows 0.
      const auto left = Clock::duration(until - now_ticks);
      load.retry_after_secs = static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(left).count());
    }
    loads.push_back(load);
  }
  return loads;
}

std::optional<LocalPool::Lease> LocalPool::try_acquire(std::size_t server) {
  // An empty Lease holds no pool, so its end gives nothing back.
  if (!pooled_) return Lease();
  auto& in_flight = states_[server].in_flight;
  const std::uint64_t max = servers_[server].max_in_flight;
  std::uint64_t current = in_flight.load();
  // A failed exchange reloads current, so the limit is checked again: with a limit of 4, two
  // threads that both read 3 cannot both take the last slot.
  do {
    if (current >= max) return std::nullopt;
  } while (!in_flight.compare_exchange_weak(current, current + 1));
  return Lease(shared_from_this(), server);
}

void LocalPool::release(std::size_t server) {
  states_[server].in_flight.fetch_sub(1);
  // Raised before waiting_ is read, while a waiter queues before it reads the generation: either
  // this call sees the waiter or the waiter sees the new number.
  generation_.fetch_add(1);
  if (waiting_.load() == 0) return;
  // Every waiter plans again; those that find no slot wait on.
  std::lock_guard lock(waiters_mutex_);
  for (const auto& waiter : waiters_) {
    if (waiter->woken.exchange(true)) continue;
    // A timer is not thread-safe, so the cancel runs on its executor; the copied pointer keeps it
    // alive until then.
    boost::asio::post(waiter->timer->get_executor(), [timer = waiter->timer] { timer->cancel(); });
  }
}

void LocalPool::report_unreachable(std::size_t server, Clock::time_point now) {
  if (!pooled_) return;
  ServerState& state = states_[server];
  const auto delay = next_backoff(std::chrono::milliseconds(state.last_backoff_ms.load()));
  state.last_backoff_ms.store(delay.count());
  state.backoff_until.store((now + delay).time_since_epoch().count());
}

void LocalPool::report_answered(std::size_t server) {
  if (!pooled_) return;
  ServerState& state = states_[server];
  if (state.backoff_until.load(std::memory_order_relaxed) == 0 && state.last_backoff_ms.load() == 0) return;
  state.last_backoff_ms.store(0);
  state.backoff_until.store(0);
}

boost::asio::awaitable<LocalPool::WaitResult> LocalPool::wait_for_slot(std::uint64_t seen_generation,
                                                                       Clock::time_point deadline) {
  auto waiter = std::make_shared<Waiter>();
  waiter->timer = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor, deadline);
  {
    std::lock_guard lock(waiters_mutex_);
    if (waiters_.size() >= kMaxWaiting) co_return WaitResult::queue_full;
    waiters_.push_back(waiter);
    waiting_.fetch_add(1);
  }
  // A slot given back between planning and queueing is not missed.
  WaitResult result = WaitResult::woken;
  if (generation_.load() == seen_generation) {
    auto [ec] = co_await waiter->timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    // No error means the deadline passed; a cancelled timer counts as woken only when release set
    // the flag.
    if (!ec) result = WaitResult::timed_out;
    else if (!waiter->woken.load()) result = WaitResult::cancelled;
  }
  {
    std::lock_guard lock(waiters_mutex_);
    waiters_.remove(waiter);
    waiting_.fetch_sub(1);
  }
  co_return result;
}

LocalPool::Lease& LocalPool::Lease::operator=(Lease&& other) noexcept {
  // Without this check a self-move would give back a slot still in use.
  if (this != &other) {
    if (pool_) pool_->release(server_);
    pool_ = std::move(other.pool_);
    server_ = other.server_;
  }
  return *this;
}

LocalPool::Lease::~Lease() {
  if (pool_) pool_->release(server_);
}

}  // namespace keelgard::server
