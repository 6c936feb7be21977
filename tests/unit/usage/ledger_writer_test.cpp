/*
 * Checks LedgerWriter, which takes over an open LedgerDatabase, queues rows from record and
 * commits them later in batches. Rows reach the file when the interval passes, on flush, or when
 * the writer is destroyed, so several tests put the writer in an inner scope and read the file
 * after it ends. Long intervals rule out the timer, and an injected clock fixes what counts as
 * old.
 */
#include "usage/ledger_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "ledger_test_support.hpp"

namespace keelgard::usage {
namespace {

using ::testing::ElementsAre;
using testing::kDayMs;
using testing::ScratchFolder;
using testing::stored;

UsageRow local_row(std::string id, std::int64_t time_ms) {
  UsageRow r;
  r.time_ms = time_ms;
  r.request_id = std::move(id);
  r.dialect = "chat";
  r.route = "local";
  r.model_requested = "m";
  r.status = 200;
  return r;
}

TEST(LedgerWriter, CommitsQueuedRowsInBatchesAndWhatIsLeftWhenItStops) {
  ScratchFolder scratch;
  const auto path = scratch.path() / "usage.db";
  // The rows carry the same time as the writer's clock, so they have age zero when retention is
  // applied.
  const std::int64_t now = 100 * kDayMs;
  {
    LedgerWriter writer(*LedgerDatabase::open(path),
                        {.batch_interval = std::chrono::milliseconds(20), .now_ms = [now] { return now; }});
    EXPECT_TRUE(writer.record(local_row("a", now)));
    EXPECT_TRUE(writer.record(local_row("b", now)));
    // The first batch lands within a few intervals, while the writer runs.
    for (int i = 0; i < 500 && stored(path).size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above polls up to 500 times with 10 ms between, about five seconds, so a slow
    // machine passes and a stuck writer still fails.
    EXPECT_THAT(stored(path), ElementsAre("a", "b"));
    // Recorded just before the scope closes, so the destructor has to commit it if no batch has
    // yet.
    EXPECT_TRUE(writer.record(local_row("c", now)));
  }
  EXPECT_THAT(stored(path), ElementsAre("a", "b", "c"));
}

TEST(LedgerWriter, AFullQueueDropsAndCountsWithoutWaiting) {
  ScratchFolder scratch;
  // Declared outside the block because the callback uses it until the writer is gone, and atomic
  // so that the callback may run on another thread.
  std::atomic<std::uint64_t> reported{0};
  {
    // An interval far longer than the test: nothing drains the queue.
    LedgerWriter writer(*LedgerDatabase::open(scratch.path() / "usage.db"),
                        {.queue_capacity = 3,
                         .batch_interval = std::chrono::hours(1),
                         .on_dropped = [&](std::uint64_t n) { reported += n; }});
    int accepted = 0;
    // With room for 3, rows 0 to 2 are accepted and the other 7 calls return false. A full queue
    // turns away new rows and keeps the older ones.
    for (int i = 0; i < 10; ++i) accepted += writer.record(local_row(std::to_string(i), 1)) ? 1 : 0;
    EXPECT_EQ(accepted, 3);
    EXPECT_EQ(writer.dropped(), 7U);
  }
  // Stopping reports the drops once, and keeps the rows it had.
  EXPECT_EQ(reported.load(), 7U);
  EXPECT_THAT(stored(scratch.path() / "usage.db"), ElementsAre("0", "1", "2"));
}

TEST(LedgerWriter, FlushCommitsWhatIsQueuedBeforeTheIntervalEnds) {
  ScratchFolder scratch;
  const auto path = scratch.path() / "usage.db";
  LedgerWriter writer(*LedgerDatabase::open(path), {.batch_interval = std::chrono::hours(1)});
  EXPECT_TRUE(writer.record(local_row("a", 1)));
  // The file is read right after this without polling, so flush must not return before the commit
  // is done.
  writer.flush();
  EXPECT_THAT(stored(path), ElementsAre("a"));
  writer.flush();  // nothing queued: returns all the same
  EXPECT_TRUE(writer.record(local_row("b", 1)));
  writer.flush();
  EXPECT_THAT(stored(path), ElementsAre("a", "b"));
}

TEST(LedgerWriter, PrunesPastTheRetentionAtStart) {
  ScratchFolder scratch;
  const auto path = scratch.path() / "usage.db";
  const std::int64_t now = 400 * kDayMs;
  // Seeded through the database directly, so the rows are already there when the writer starts.
  // With now at day 400 and 90 days kept, the limit is day 310: the row from day 309 goes and the
  // one from day 311 stays.
  ASSERT_TRUE(LedgerDatabase::open(path)->append(
      std::vector{local_row("91 days old", now - 91 * kDayMs), local_row("89 days old", now - 89 * kDayMs)}));
  {
    LedgerWriter writer(*LedgerDatabase::open(path),
                        {.batch_interval = std::chrono::hours(1), .retention_days = 90, .now_ms = [now] { return now; }});
  }
  EXPECT_THAT(stored(path), ElementsAre("89 days old"));
}

}  // namespace
}  // namespace keelgard::usage
