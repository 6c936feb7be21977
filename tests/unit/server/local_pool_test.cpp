// The pool of local servers: slots taken and given back, the back-off of a
// server that failed, and a wait for a slot that ends when one is given back
// or when its time is up.

#include "server/local_pool.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

namespace keelgard::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Makes one server per bound, named s0, s1 and so on. The position in the list is the index that
// try_acquire, loads and the report calls take. The endpoint only fills the config, as no test
// here connects to it.
std::shared_ptr<LocalPool> pool_of(std::vector<std::uint64_t> max_in_flight, bool pooled = true) {
  std::vector<config::LocalServerConfig> servers;
  for (std::size_t i = 0; i < max_in_flight.size(); ++i) {
    servers.push_back(config::LocalServerConfig{.name = "s" + std::to_string(i),
                                                .endpoint = "http://127.0.0.1:1/v1/chat/completions",
                                                .model = "m",
                                                .max_in_flight = max_in_flight[i]});
  }
  return std::make_shared<LocalPool>(std::move(servers), pooled);
}

TEST(LocalPool, BackoffDoublesFromOneSecondToThirty) {
  // Each pair is the last wait and the one that follows. Sixteen seconds gives thirty, not
  // thirty-two, because of the cap. Anything under a second, 999 ms included, gives a full second
  // instead of being doubled.
  const std::pair<milliseconds, milliseconds> table[] = {
      {milliseconds(0), seconds(1)},   {seconds(1), seconds(2)},   {seconds(2), seconds(4)},
      {seconds(8), seconds(16)},       {seconds(16), seconds(30)}, {seconds(30), seconds(30)},
      {milliseconds(999), seconds(1)},
  };
  for (const auto& [last, next] : table) EXPECT_EQ(next_backoff(last), next) << last.count();
}

TEST(LocalPool, SlotsAreTakenUpToTheBoundAndGivenBack) {
  auto pool = pool_of({2});
  auto first = pool->try_acquire(0);
  auto second = pool->try_acquire(0);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(pool->try_acquire(0));
  EXPECT_EQ(pool->loads(LocalPool::Clock::now())[0].in_flight, 2U);
  first.reset();
  EXPECT_EQ(pool->loads(LocalPool::Clock::now())[0].in_flight, 1U);
  // A moved lease gives its slot back once.
  LocalPool::Lease moved = std::move(*second);
  // The optional still holds the moved-from lease. Destroying that must not give the slot back
  // again, so the load stays at 1.
  second.reset();
  EXPECT_EQ(pool->loads(LocalPool::Clock::now())[0].in_flight, 1U);
  // Assigning an empty lease over a held one has to release the held slot, which takes the load
  // from 1 to 0.
  moved = LocalPool::Lease();
  EXPECT_EQ(pool->loads(LocalPool::Clock::now())[0].in_flight, 0U);
}

TEST(LocalPool, AFailedServerBacksOffUntilItsTimeThenUntilItAnswers) {
  auto pool = pool_of({1, 1});
  // All times are counted from this one moment and passed in, so the back-off can be followed
  // through several seconds without sleeping.
  const auto now = LocalPool::Clock::now();
  pool->report_unreachable(1, now);
  auto loads = pool->loads(now);
  EXPECT_FALSE(loads[0].backing_off);
  EXPECT_TRUE(loads[1].backing_off);
  EXPECT_EQ(loads[1].retry_after_secs, 1U);
  // Probed again once its time is up; failing again doubles the time.
  EXPECT_FALSE(pool->loads(now + seconds(1))[1].backing_off);
  // The second failure comes exactly when the first wait ends. The wait grows from one second to
  // two, counted from this new failure.
  pool->report_unreachable(1, now + seconds(1));
  loads = pool->loads(now + seconds(1));
  EXPECT_TRUE(loads[1].backing_off);
  EXPECT_EQ(loads[1].retry_after_secs, 2U);
  pool->report_answered(1);
  EXPECT_FALSE(pool->loads(now + seconds(1))[1].backing_off);
  // Up again: the next failure starts from one second.
  pool->report_unreachable(1, now + seconds(5));
  EXPECT_EQ(pool->loads(now + seconds(5))[1].retry_after_secs, 1U);
}

// With pooled set to false, the bound of 1 does not hold: two leases are given out at once.
// loads() stays empty even after a failure, so there is no back-off to see.
TEST(LocalPool, TheServerOfLlmIsNeverFullNorPassedOver) {
  auto pool = pool_of({1}, false);
  auto first = pool->try_acquire(0);
  auto second = pool->try_acquire(0);
  EXPECT_TRUE(first && second);
  pool->report_unreachable(0, LocalPool::Clock::now());
  EXPECT_TRUE(pool->loads(LocalPool::Clock::now()).empty());
}

// Runs one wait on its own io_context and gives its result.
LocalPool::WaitResult wait_on(boost::asio::io_context& io, LocalPool& pool, std::uint64_t generation,
                              LocalPool::Clock::time_point deadline, std::function<void()> while_waiting = {}) {
  // Stays empty if the coroutine never finishes, which the check after io.run() reports as a
  // failure.
  std::optional<LocalPool::WaitResult> result;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { result = co_await pool.wait_for_slot(generation, deadline); },
      boost::asio::detached);
  // The callback runs on this same thread between two steps of the loop, after the coroutine has
  // started waiting and before anything can end the wait. Without that first step, a slot given
  // back by the callback would come before the wait.
  if (while_waiting) {
    io.run_one();  // the wait is queued
    while_waiting();
  }
  io.run();
  EXPECT_TRUE(result.has_value());
  return result.value_or(LocalPool::WaitResult::cancelled);
}

TEST(LocalPool, AWaitEndsWhenItsTimeIsUp) {
  auto pool = pool_of({1});
  boost::asio::io_context io;
  auto held = pool->try_acquire(0);
  // The deadline has already come and the only slot is still held, so nothing but the time limit
  // can end the wait.
  EXPECT_EQ(wait_on(io, *pool, pool->generation(), LocalPool::Clock::now()), LocalPool::WaitResult::timed_out);
}

TEST(LocalPool, AWaitEndsWhenASlotIsGivenBack) {
  auto pool = pool_of({1});
  boost::asio::io_context io;
  auto held = pool->try_acquire(0);
  const auto far = LocalPool::Clock::now() + std::chrono::hours(1);
  // The deadline is an hour away, so the wait can end promptly only through the lease that the
  // callback gives back.
  EXPECT_EQ(wait_on(io, *pool, pool->generation(), far, [&] { held.reset(); }), LocalPool::WaitResult::woken);
}

TEST(LocalPool, ASlotGivenBackBeforeTheWaitIsNotMissed) {
  auto pool = pool_of({1});
  boost::asio::io_context io;
  auto held = pool->try_acquire(0);
  // The generation must be read before the slot goes back. The wait then starts from an outdated
  // number and has to end as woken, although nothing happens while it runs. Reading it after the
  // reset would leave the wait with no news to find.
  const std::uint64_t seen = pool->generation();
  held.reset();
  const auto far = LocalPool::Clock::now() + std::chrono::hours(1);
  EXPECT_EQ(wait_on(io, *pool, seen, far), LocalPool::WaitResult::woken);
}

}  // namespace
}  // namespace keelgard::server
