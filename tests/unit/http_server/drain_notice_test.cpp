/*
 * Checks that the start of a drain calls each registered watch once, however often begin is
 * called.
 */
#include "http/server/drain_notice.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace keelgard::http::server {
namespace {

TEST(DrainNotice, RunsEveryLiveWatchOnceAndLateWatchesAtOnce) {
  DrainNotice notice;
  int first = 0;
  int gone = 0;
  int late = 0;
  DrainNotice::Watch watch_first(notice, [&] { ++first; });
  // The optional lets this watch be destroyed early, after which its callback must not run.
  std::optional<DrainNotice::Watch> watch_gone(std::in_place, notice, [&] { ++gone; });
  watch_gone.reset();  // its connection ended before the drain
  EXPECT_FALSE(notice.draining());

  notice.begin();
  notice.begin();
  EXPECT_TRUE(notice.draining());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(gone, 0);

  // Here the constructor itself runs the callback.
  DrainNotice::Watch watch_late(notice, [&] { ++late; });
  EXPECT_EQ(late, 1);
}

}  // namespace
}  // namespace keelgard::http::server
