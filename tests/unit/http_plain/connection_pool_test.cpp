/*
 * Checks which parked connection a ConnectionPool hands out, how many it keeps and when its timer
 * lets them go. Tests park connections under a key and take them back by it, while
 * exchange_started and exchange_ended tell the pool whether the client is busy. The timer works
 * only while a test runs io_, which run_until does in short slices.
 */
#include "http/plain/connection_pool.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/run_awaitable.hpp"

namespace keelgard::http::plain {
namespace {

using namespace std::chrono_literals;
namespace support = keelgard::testing;

class ConnectionPoolTest : public ::testing::Test {
 protected:
  // The connection is never opened; the pool tests need only its key and its identity.
  std::unique_ptr<Connection> connection(std::string key) {
    auto made = std::make_unique<Connection>(io_.get_executor());
    made->pool_key = std::move(key);
    return made;
  }

  // Lets the pool's timer work until `done` holds (bounded).
  template <typename Predicate>
  bool run_until(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + support::kWaitLimit;
    while (!done() && std::chrono::steady_clock::now() < deadline) support::run_for(io_, 5ms);
    return done();
  }

  // Belongs to the fixture so that it outlives the pools, which are locals of the tests and use
  // its executor.
  boost::asio::io_context io_;
  int idle_reports_ = 0;
};

TEST_F(ConnectionPoolTest, HandsOutTheMostRecentConnectionToTheSameHostMarkedReused) {
  ConnectionPool pool(io_.get_executor(), 30s, {});
  auto first = connection("a:80");
  auto second = connection("a:80");
  // Noted before the move, as second is empty once parked.
  const Connection* newest = second.get();
  pool.park(std::move(first));
  pool.park(connection("b:80"));
  pool.park(std::move(second));
  EXPECT_EQ(pool.take("c:80"), nullptr);
  auto taken = pool.take("a:80");
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken.get(), newest);
  EXPECT_TRUE(taken->reused);
  EXPECT_EQ(pool.idle_connections(), 2U);
}

// Every key differs, so the bound holds across hosts. With two parked beyond it, keys 0 and 1 are
// gone and 2 is the oldest left.
TEST_F(ConnectionPoolTest, KeepsAtMostItsBoundLettingTheOldestGo) {
  ConnectionPool pool(io_.get_executor(), 30s, {});
  for (std::size_t i = 0; i < ConnectionPool::kMaxIdleConnections + 2; ++i) pool.park(connection(std::to_string(i)));
  EXPECT_EQ(pool.idle_connections(), ConnectionPool::kMaxIdleConnections);
  EXPECT_EQ(pool.take("0"), nullptr);
  EXPECT_EQ(pool.take("1"), nullptr);
  EXPECT_NE(pool.take("2"), nullptr);
}

TEST_F(ConnectionPoolTest, AnIdleClientLetsEverythingGoOnceAndSaysSo) {
  ConnectionPool pool(io_.get_executor(), 50ms, [this] { ++idle_reports_; });
  pool.exchange_started();
  pool.park(connection("a:80"));
  pool.exchange_ended();
  ASSERT_TRUE(run_until([&] { return idle_reports_ == 1; }));
  EXPECT_EQ(pool.idle_connections(), 0U);
  // Four times the idle limit, enough for a wrong second report to show.
  support::run_for(io_, 200ms);
  EXPECT_EQ(idle_reports_, 1) << "said once per idle spell";

  // A new exchange starts a new idle spell, which is reported although no connection was parked in
  // it.
  pool.exchange_started();
  pool.exchange_ended();
  EXPECT_TRUE(run_until([&] { return idle_reports_ == 2; }));
}

// Two exchanges start and one ends, so one is in flight: the parked connection still ages out, but
// no idle report may come.
TEST_F(ConnectionPoolTest, ABusyClientOnlyClosesConnectionsIdleTooLong) {
  ConnectionPool pool(io_.get_executor(), 50ms, [this] { ++idle_reports_; });
  pool.exchange_started();  // and never ends
  pool.exchange_started();
  pool.park(connection("a:80"));
  pool.exchange_ended();
  ASSERT_TRUE(run_until([&] { return pool.idle_connections() == 0; }));
  EXPECT_EQ(idle_reports_, 0);
  EXPECT_EQ(pool.exchanges_in_flight(), 1U);
}

}  // namespace
}  // namespace keelgard::http::plain
