#include "metrics/histogram.hpp"

#include <gtest/gtest.h>

namespace keelgard::metrics {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(Histogram, PutsAValueOnABoundInThatBucketAndPastTheLastInInf) {
  Histogram histogram;
  histogram.observe(milliseconds(5));    // on the first bound
  histogram.observe(nanoseconds(5'000'001));
  histogram.observe(seconds(80));        // on the last bound
  histogram.observe(seconds(81));
  histogram.observe(nanoseconds(-3));    // a clock step back counts as no time
  const auto snapshot = histogram.snapshot();
  EXPECT_EQ(snapshot.buckets[0], 2U);
  EXPECT_EQ(snapshot.buckets[1], 1U);
  EXPECT_EQ(snapshot.buckets[kLatencyBounds.size() - 1], 1U);
  EXPECT_EQ(snapshot.buckets[kLatencyBounds.size()], 1U);
  EXPECT_EQ(snapshot.count, 5U);
  EXPECT_EQ(snapshot.sum_nanoseconds, 5'000'000U + 5'000'001U + 80'000'000'000U + 81'000'000'000U);
}

}  // namespace
}  // namespace keelgard::metrics
