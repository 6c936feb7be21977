#include "log/background_line_writer.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace keelgard::log {
namespace {

QueuedLine line(std::string text) { return {std::chrono::system_clock::now(), std::move(text)}; }

// Holds the writer inside its first write until released, recording what it wrote.
class BlockedWriter {
 public:
  BackgroundLineWriter::WriteBatch function() {
    return [this](std::span<const QueuedLine> lines) {
      if (!entered_) {
        entered_ = true;
        inside_write_.count_down();
        release_.wait();
      }
      std::lock_guard lock(mutex_);
      for (const auto& l : lines) written_.push_back(l.text);
    };
  }
  void wait_until_inside() { inside_write_.wait(); }
  void release() { release_.count_down(); }
  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  bool entered_ = false;  // touched by the writer thread only
  std::latch inside_write_{1};
  std::latch release_{1};
  std::mutex mutex_;
  std::vector<std::string> written_;
};

// Submits `count` lines and reports how many were accepted. Runs on its own
// thread so that a submit that waits shows up as a failure, not a hung test.
std::size_t submit_without_waiting(BackgroundLineWriter& writer, int count, const std::string& tag) {
  auto accepted = std::async(std::launch::async, [&] {
    std::size_t n = 0;
    for (int i = 0; i < count; ++i) n += writer.submit(line(tag + std::to_string(i))) ? 1 : 0;
    return n;
  });
  if (accepted.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "submit waited for the blocked writer";
    std::abort();  // the writer can never be released from here
  }
  return accepted.get();
}

TEST(BackgroundLineWriter, DropsNewLinesWhenFullWithoutWaiting) {
  constexpr std::size_t kCapacity = 8;
  BlockedWriter probe;
  BackgroundLineWriter writer(probe.function(), kCapacity);

  ASSERT_TRUE(writer.submit(line("first")));
  probe.wait_until_inside();
  // "first" is taken but not written: it still holds one of the places.
  EXPECT_EQ(submit_without_waiting(writer, 10, "queued-"), kCapacity - 1);
  EXPECT_EQ(writer.dropped(), 10 - (kCapacity - 1));

  probe.release();
  writer.stop();
  const auto written = probe.written();
  ASSERT_EQ(written.size(), kCapacity);
  EXPECT_EQ(written.front(), "first");
  EXPECT_EQ(written.back(), "queued-6");  // the oldest lines are kept, the newest dropped
}

TEST(BackgroundLineWriter, HoldsExactly128000LinesByDefault) {
  BlockedWriter probe;
  BackgroundLineWriter writer(probe.function());
  ASSERT_TRUE(writer.submit(line("first")));
  probe.wait_until_inside();
  EXPECT_EQ(submit_without_waiting(writer, 128'000 + 4, "l"), 128'000 - 1);
  EXPECT_EQ(writer.dropped(), 5u);
  probe.release();
}

TEST(BackgroundLineWriter, FreesPlacesOnceLinesAreWritten) {
  BlockedWriter probe;
  BackgroundLineWriter writer(probe.function(), 2);
  ASSERT_TRUE(writer.submit(line("a")));
  probe.wait_until_inside();
  ASSERT_TRUE(writer.submit(line("b")));
  EXPECT_FALSE(writer.submit(line("dropped")));
  probe.release();
  // The writer frees the places after its write returns; wait for that
  // (bounded, so a writer that never frees them fails instead of hanging).
  bool accepted = false;
  for (int i = 0; i < 10'000 && !accepted; ++i) {
    accepted = writer.submit(line("c"));
    if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(accepted);
  writer.stop();
  EXPECT_EQ(probe.written(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(BackgroundLineWriter, StopWritesEverythingQueuedThenDropsLaterLines) {
  std::vector<std::string> written;  // only the writer thread appends, stop() joins it
  BackgroundLineWriter writer([&](std::span<const QueuedLine> lines) {
    for (const auto& l : lines) written.push_back(l.text);
  });
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(writer.submit(line(std::to_string(i))));
  writer.stop();
  EXPECT_FALSE(writer.submit(line("late")));
  ASSERT_EQ(written.size(), 100u);
  EXPECT_EQ(written.back(), "99");
}

}  // namespace
}  // namespace keelgard::log
