/*
 * Records traffic into a Metrics object and checks both the text it exposes and the counters it
 * hands back directly. Tests build their own Metrics, so counts start at zero and exact values can
 * be asserted. A request's labels are built after the Metrics object, because the model slot
 * inside them comes from the same object that later records under it.
 */
#include "metrics/metrics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace keelgard::metrics {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(Metrics, AFreshServiceAnnouncesEveryFamilyAndNoRequestSeries) {
  Metrics metrics({"local"});
  const std::string text = metrics.exposition();
  for (const char* family : {"keelgard_requests_total counter", "keelgard_tokens_total counter",
                             "keelgard_request_duration_seconds histogram",
                             "keelgard_time_to_first_token_seconds histogram", "keelgard_fallbacks_total counter",
                             "keelgard_requests_in_flight gauge", "keelgard_connections_open gauge",
                             "keelgard_usage_rows_dropped_total counter", "process_resident_memory_bytes gauge",
                             "process_open_fds gauge", "process_cpu_seconds_total counter",
                             "process_start_time_seconds gauge"})
    EXPECT_THAT(text, HasSubstr(std::string("# TYPE ") + family));
  // The brace tells a series from its family: the TYPE line carries the bare name, so only a
  // labelled sample could match.
  EXPECT_THAT(text, Not(HasSubstr("keelgard_requests_total{")));
  // Unlike request series, a fallback reason is listed at zero before it has ever happened.
  EXPECT_THAT(text, HasSubstr("keelgard_fallbacks_total{reason=\"context_overflow\"} 0\n"));
  EXPECT_THAT(text, HasSubstr("keelgard_requests_in_flight 0\n"));
}

TEST(Metrics, SeriesCarryTheirLabelsAndHistogramsAreCumulative) {
  Metrics metrics({"gpt-4o"});
  const RequestLabels labels{DialectLabel::messages, RouteLabel::local_then_remote, metrics.model_slot("gpt-4o")};
  // 200 and 201 share one class, so 2xx reads 2, while 503 alone makes 5xx read 1.
  metrics.record_request(labels, 200);
  metrics.record_request(labels, 201);
  metrics.record_request(labels, 503);
  metrics.record_tokens(labels, TokenType::input, 12);
  metrics.record_tokens(labels, TokenType::output, 0);  // no series for nothing
  // 30 ms lies between the bounds 0.025 and 0.05, so it counts from le="0.05" upwards. 100 s is
  // past the last bound, 80, so only +Inf reaches 2. The sum is 0.03 + 100 = 100.03 seconds.
  metrics.record_duration(labels, std::chrono::milliseconds(30));
  metrics.record_duration(labels, std::chrono::seconds(100));
  metrics.record_fallback(FallbackReason::send_failure);
  metrics.record_usage_row_dropped();
  // The gauge's value comes from a callback instead of a stored number.
  metrics.set_open_connections([] { return std::size_t{3}; });

  const std::string text = metrics.exposition();
  const std::string series = "dialect=\"messages\",route=\"local_then_remote\",model=\"gpt-4o\"";
  EXPECT_THAT(text, HasSubstr("keelgard_requests_total{" + series + ",status_class=\"2xx\"} 2\n"));
  EXPECT_THAT(text, HasSubstr("keelgard_requests_total{" + series + ",status_class=\"5xx\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("keelgard_tokens_total{" + series + ",type=\"input\"} 12\n"));
  EXPECT_THAT(text, Not(HasSubstr("type=\"output\"")));
  // Histogram series carry dialect and route but no model, so the label string used for the
  // counters does not fit here.
  const std::string bucket = "keelgard_request_duration_seconds_bucket{dialect=\"messages\",route=\"local_then_remote\",";
  EXPECT_THAT(text, HasSubstr(bucket + "le=\"0.025\"} 0\n"));
  EXPECT_THAT(text, HasSubstr(bucket + "le=\"0.05\"} 1\n"));
  EXPECT_THAT(text, HasSubstr(bucket + "le=\"80\"} 1\n"));
  EXPECT_THAT(text, HasSubstr(bucket + "le=\"+Inf\"} 2\n"));
  EXPECT_THAT(text, HasSubstr(
                        "keelgard_request_duration_seconds_sum{dialect=\"messages\",route=\"local_then_remote\"} 100.03\n"));
  EXPECT_THAT(text, HasSubstr(
                        "keelgard_request_duration_seconds_count{dialect=\"messages\",route=\"local_then_remote\"} 2\n"));
  // No first token was recorded, so that family has no buckets even though a duration was recorded
  // for the same labels.
  EXPECT_THAT(text, Not(HasSubstr("keelgard_time_to_first_token_seconds_bucket")));
  EXPECT_THAT(text, HasSubstr("keelgard_fallbacks_total{reason=\"send_failure\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("keelgard_usage_rows_dropped_total 1\n"));
  EXPECT_THAT(text, HasSubstr("keelgard_connections_open 3\n"));
}

TEST(Metrics, StatusesOutsideTheHttpRangeCountAsFailures) {
  Metrics metrics({});
  const RequestLabels labels{DialectLabel::chat, RouteLabel::remote, metrics.model_slot("m")};
  // 0, 99 and 600 are no HTTP statuses and join 599 in the 5xx class, which makes 4. The class
  // index is the first digit minus one: 5xx is 4, and status 100 lands in 0.
  for (unsigned status : {0U, 99U, 600U, 599U}) metrics.record_request(labels, status);
  metrics.record_request(labels, 100);
  EXPECT_EQ(metrics.requests(labels, 4), 4U);
  EXPECT_EQ(metrics.requests(labels, 0), 1U);
}

}  // namespace
}  // namespace keelgard::metrics
