/*
 * Follows a RequestMeter through a request's life and checks what it leaves in the Metrics and in
 * the usage ledger. The meter raises the in-flight gauge when built, gathers tokens, status and
 * fallback on the way, and settles the request once, either in finish() or when it goes out of
 * scope. Inner scopes therefore matter: results are read after the meter's block has closed. For
 * ledger rows there is one more step, a flush before reading.
 */
#include "metrics/request_meter.hpp"

#include <gtest/gtest.h>

#include "unit/usage/ledger_test_support.hpp"
#include "usage/ledger_reader.hpp"

namespace keelgard::metrics {
namespace {

TEST(RequestMeter, CountsInFlightUntilItEndsAndTheRequestOnce) {
  Metrics metrics({"local", "gpt-4o"});
  {
    RequestMeter meter(metrics, DialectLabel::chat, RouteLabel::local, "local");
    EXPECT_EQ(metrics.requests_in_flight(), 1);
    meter.add_tokens({10, 5});
    // From here on the request belongs to the route local_then_remote and the model gpt-4o. Tokens
    // already added stay with the local labels, so input splits into 10 and 7, but the request
    // itself is counted under the new labels alone.
    meter.fell_back(FallbackReason::context_overflow, "gpt-4o");
    meter.add_tokens({7, 3});
    meter.first_token();
    meter.first_token();  // only the first counts
    // The emptied meter is still destroyed at the end of the block. It must not end the request a
    // second time, or the gauge would not return to 0.
    RequestMeter moved = std::move(meter);
    moved.finish(200);
    moved.finish(500);  // ended already
  }
  EXPECT_EQ(metrics.requests_in_flight(), 0);
  const RequestLabels local{DialectLabel::chat, RouteLabel::local, metrics.model_slot("local")};
  const RequestLabels fell{DialectLabel::chat, RouteLabel::local_then_remote, metrics.model_slot("gpt-4o")};
  EXPECT_EQ(metrics.tokens(local, TokenType::input), 10U);
  EXPECT_EQ(metrics.tokens(fell, TokenType::input), 7U);
  EXPECT_EQ(metrics.tokens(fell, TokenType::output), 3U);
  // Index 1 is the 2xx class; index 4 stays 0 because the second finish() has no effect.
  EXPECT_EQ(metrics.requests(fell, 1), 1U);
  EXPECT_EQ(metrics.requests(fell, 4), 0U);
  EXPECT_EQ(metrics.requests(local, 1), 0U);
  EXPECT_EQ(metrics.fallbacks(FallbackReason::context_overflow), 1U);
  EXPECT_EQ(metrics.times_to_first_token(DialectLabel::chat, RouteLabel::local_then_remote).count, 1U);
  EXPECT_EQ(metrics.durations(DialectLabel::chat, RouteLabel::local_then_remote).count, 1U);
}

TEST(RequestMeter, ADroppedMeterCountsItsRequestWithTheStatusSoFar) {
  Metrics metrics({});
  {
    RequestMeter meter(metrics, DialectLabel::responses, RouteLabel::passthrough, "");
    // No finish() follows: the destructor counts the request with this 200.
    meter.set_status(200);
  }
  {
    // The client left before any answer: counted as the 499 proxies use.
    RequestMeter meter(metrics, DialectLabel::responses, RouteLabel::passthrough, "");
  }
  const RequestLabels labels{DialectLabel::responses, RouteLabel::passthrough, metrics.model_slot("")};
  EXPECT_EQ(metrics.requests(labels, 1), 1U);
  EXPECT_EQ(metrics.requests(labels, 3), 1U);
  EXPECT_EQ(metrics.requests_in_flight(), 0);
  // A default-built meter belongs to no Metrics, and its calls must still be harmless.
  RequestMeter nothing;
  nothing.add_tokens({1, 1});
  nothing.finish(200);  // counts nothing, and does not crash
}

// The rows a recorder wrote, oldest first.
std::vector<usage::LedgerEntry> rows_in(const std::filesystem::path& path) {
  std::vector<usage::LedgerEntry> rows;
  const auto reader = usage::LedgerReader::open(path);
  // If the ledger cannot be opened the result is empty, which a caller's check on the row count
  // then reports.
  if (reader) (void)reader->each_since(0, [&](const usage::LedgerEntry& e) { rows.push_back(e); });
  return rows;
}

TEST(RequestMeter, HandsTheRequestsUsageRowToTheLedgerWhenItEnds) {
  usage::testing::ScratchFolder scratch;
  const auto path = scratch.path() / "usage.db";
  Metrics metrics({"local", "gpt-4o"});
  // With an hour between batches, the test depends on its own flush() to get the row written.
  usage::UsageRecorder ledger(*usage::LedgerDatabase::open(path), {.batch_interval = std::chrono::hours(1)});
  {
    RequestMeter meter(metrics, DialectLabel::messages, RouteLabel::local, "local");
    // Dialect, route, status, tokens and fallback reason are left unset here; the meter fills them
    // in from what it sees.
    usage::UsageRow row;
    row.request_id = "r1";
    row.model_requested = "gpt-4o";
    row.model_used = "local";
    row.upstream = "local";
    // The last argument is the upstream to name after a fallback: the row starts with "local" and
    // ends with "openai".
    meter.keep_usage_row(ledger, std::move(row), "openai");
    meter.fell_back(FallbackReason::send_failure, "gpt-4o");
    meter.set_status(201);
    meter.sent(10);
    // Tokens add up over calls: input 7 + 1 = 8, output 3 + 1 = 4.
    meter.add_tokens({7, 3});
    meter.add_tokens({1, 1});
    RequestMeter moved = std::move(meter);  // as into a stream
    moved.sent(5);
  }
  // The row is handed over when the moved meter dies at the brace above, so a flush inside the
  // block would come too early.
  ledger.flush();
  const auto rows = rows_in(path);
  ASSERT_EQ(rows.size(), 1U);
  const auto& r = rows[0];
  EXPECT_EQ(r.request_id, "r1");
  EXPECT_EQ(r.dialect, "messages");
  EXPECT_EQ(r.route, "local_then_remote");
  EXPECT_EQ(r.fallback_reason, "send_failure");
  EXPECT_EQ(r.model_requested, "gpt-4o");
  EXPECT_EQ(r.model_used, "gpt-4o");
  EXPECT_EQ(r.upstream, "openai");
  EXPECT_EQ(r.status, 201U);
  EXPECT_EQ(r.tokens.input, 8U);
  EXPECT_EQ(r.tokens.output, 4U);
  EXPECT_EQ(r.tokens.cache_read, std::nullopt);  // never reported is not zero
  // first_token() is not called in this test, so the row gets its time without it.
  EXPECT_TRUE(r.time_to_first_token_ms.has_value());
  EXPECT_EQ(metrics.usage_rows_dropped(), 0U);
}

TEST(RequestMeter, ARowTheFullQueueCannotTakeIsDroppedAndCounted) {
  usage::testing::ScratchFolder scratch;
  Metrics metrics({});
  usage::UsageRecorder ledger(*usage::LedgerDatabase::open(scratch.path() / "usage.db"),
                              {.queue_capacity = 1, .batch_interval = std::chrono::hours(1)});
  // The first row fills the queue's single place and no batch is due for an hour, so the second
  // and third are dropped: 2.
  for (int i = 0; i < 3; ++i) {
    RequestMeter meter(metrics, DialectLabel::chat, RouteLabel::remote, "m");
    meter.keep_usage_row(ledger, usage::UsageRow{});
    meter.finish(200);
  }
  EXPECT_EQ(metrics.usage_rows_dropped(), 2U);
  const RequestLabels labels{DialectLabel::chat, RouteLabel::remote, metrics.model_slot("m")};
  EXPECT_EQ(metrics.requests(labels, 1), 3U);  // the requests count all the same

  // An off ledger keeps no row and drops nothing.
  usage::UsageRecorder off("off for the test");
  RequestMeter meter(metrics, DialectLabel::chat, RouteLabel::remote, "m");
  meter.keep_usage_row(off, usage::UsageRow{});
  EXPECT_EQ(meter.usage_row(), nullptr);
  meter.finish(200);
  EXPECT_EQ(metrics.usage_rows_dropped(), 2U);
}

}  // namespace
}  // namespace keelgard::metrics
