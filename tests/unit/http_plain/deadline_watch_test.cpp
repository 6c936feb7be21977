/*
 * Checks that DeadlineWatch expires entries by looking at their deadlines at a fixed interval, and
 * how that interval is chosen. Entries are registered by reference, and the watch reads each
 * deadline when it looks, so it can be moved without telling the watch. An expired entry leaves
 * the watch by itself.
 */
#include "http/plain/deadline_watch.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/run_awaitable.hpp"

namespace keelgard::http::plain {
namespace {

using namespace std::chrono_literals;
namespace support = keelgard::testing;
using Clock = DeadlineWatch::Clock;

struct Watched final : DeadlineWatch::Entry {
  void expire(Clock::time_point now) override {
    expired_at = now;
    ++expiries;
  }
  std::optional<Clock::time_point> expired_at;
  int expiries = 0;
};

TEST(DeadlineWatch, ExpiresEachEntryOnceAfterItsDeadlineAndNeverOneThatLeft) {
  boost::asio::io_context io;
  DeadlineWatch watch(io.get_executor(), 10ms);
  const auto start = Clock::now();
  Watched soon, later, gone, moved;
  soon.deadline = start + 30ms;
  later.deadline = start + 1h;
  gone.deadline = start + 30ms;
  moved.deadline = start + 30ms;
  for (Watched* entry : {&soon, &later, &gone, &moved}) watch.watch(*entry);
  gone.unwatch();
  moved.deadline = start + 1h;  // moving a deadline is a plain store

  const auto limit = Clock::now() + support::kWaitLimit;
  while (!soon.expired_at && Clock::now() < limit) support::run_for(io, 5ms);
  ASSERT_TRUE(soon.expired_at);
  EXPECT_GE(*soon.expired_at, soon.deadline);
  EXPECT_FALSE(soon.watched());
  // Five more looks at 10 ms each, passing the old deadlines of gone and moved as well.
  support::run_for(io, 50ms);
  EXPECT_EQ(soon.expiries, 1);
  EXPECT_EQ(later.expiries, 0);
  EXPECT_EQ(gone.expiries, 0);
  EXPECT_EQ(moved.expiries, 0);
  EXPECT_TRUE(later.watched());
}

// The values fit an eighth of the shorter limit, held between 10 ms and 1 s: 400 / 8 = 50, while
// 10,000 / 8 = 1250 is cut to 1000.
TEST(DeadlineWatch, LooksOftenEnoughForTheShortestLimit) {
  EXPECT_EQ(deadline_granularity(10'000ms, 120'000ms), Clock::duration(1000ms));
  EXPECT_EQ(deadline_granularity(10'000ms, 0ms), Clock::duration(1000ms)) << "0: no total limit";
  EXPECT_EQ(deadline_granularity(10'000ms, 400ms), Clock::duration(50ms));
  EXPECT_EQ(deadline_granularity(10ms, 300ms), Clock::duration(10ms));
}

}  // namespace
}  // namespace keelgard::http::plain
