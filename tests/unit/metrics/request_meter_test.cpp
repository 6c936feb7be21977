#include "metrics/request_meter.hpp"

#include <gtest/gtest.h>

namespace keelgard::metrics {
namespace {

TEST(RequestMeter, CountsInFlightUntilItEndsAndTheRequestOnce) {
  Metrics metrics({"local", "gpt-4o"});
  {
    RequestMeter meter(metrics, DialectLabel::chat, RouteLabel::local, "local");
    EXPECT_EQ(metrics.requests_in_flight(), 1);
    meter.add_tokens(10, 5);
    meter.fell_back(FallbackReason::context_overflow, "gpt-4o");
    meter.add_tokens(7, 3);
    meter.first_token();
    meter.first_token();  // only the first counts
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
  RequestMeter nothing;
  nothing.add_tokens(1, 1);
  nothing.finish(200);  // counts nothing, and does not crash
}

}  // namespace
}  // namespace keelgard::metrics
