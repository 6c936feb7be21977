#pragma once
// The local servers requests may go to, and what each is doing: requests in
// flight, and a back-off after it refused a connection or timed out. Shared
// by every worker: the counts are atomics, so taking and giving back a slot
// takes no lock; only a request that waits for a full server's slot queues
// behind a lock.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "routing/plan.hpp"

namespace keelgard::server {

// How long a server that failed is passed over: 1 s after its first failure,
// doubling with every failure in a row, at most 30 s.
std::chrono::milliseconds next_backoff(std::chrono::milliseconds last);

class LocalPool : public std::enable_shared_from_this<LocalPool> {
 public:
  using Clock = std::chrono::steady_clock;

  // `pooled`: the servers come from `local_servers`, whose loads and
  // failures steer requests. The one server of `llm.*` is never full and
  // never passed over, as before there was a pool.
  LocalPool(std::vector<config::LocalServerConfig> servers, bool pooled);
  LocalPool(const LocalPool&) = delete;
  LocalPool& operator=(const LocalPool&) = delete;

  std::span<const config::LocalServerConfig> servers() const { return servers_; }
  bool pooled() const { return pooled_; }

  // Each server's load at `now`, in the servers' order; empty when not pooled.
  std::vector<routing::LocalServerLoad> loads(Clock::time_point now) const;

  // A request's slot on one server, given back when it ends.
  class Lease {
   public:
    Lease() = default;
    Lease(std::shared_ptr<LocalPool> pool, std::size_t server) : pool_(std::move(pool)), server_(server) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();

   private:
    std::shared_ptr<LocalPool> pool_;
    std::size_t server_ = 0;
  };

  // A slot on `server` when it has one free; nothing when it is full.
  std::optional<Lease> try_acquire(std::size_t server);

  // What an attempt on `server` found: no answer head for a refused
  // connection or a time-out (it backs off), or an answer (it is up).
  void report_unreachable(std::size_t server, Clock::time_point now);
  void report_answered(std::size_t server);

  // Waiting for a slot: `generation` is read before the loads a request was
  // planned on, so a slot given back after it wakes the wait at once.
  std::uint64_t generation() const { return generation_.load(); }
  enum class WaitResult { woken, timed_out, queue_full, cancelled };
  boost::asio::awaitable<WaitResult> wait_for_slot(std::uint64_t seen_generation, Clock::time_point deadline);

  // How many requests may wait at once; more are refused at once.
  static constexpr std::size_t kMaxWaiting = 1024;

 private:
  struct ServerState {
    std::atomic<std::uint64_t> in_flight{0};
    std::atomic<std::int64_t> backoff_until{0};  // steady-clock ticks; 0: up
    std::atomic<std::int64_t> last_backoff_ms{0};
  };
  struct Waiter {
    std::shared_ptr<boost::asio::steady_timer> timer;
    std::atomic<bool> woken{false};
  };

  void release(std::size_t server);

  std::vector<config::LocalServerConfig> servers_;
  bool pooled_;
  std::unique_ptr<ServerState[]> states_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::size_t> waiting_{0};
  std::mutex waiters_mutex_;
  std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace keelgard::server
