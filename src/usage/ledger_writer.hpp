#pragma once
// Hands usage rows from the request path to the disk without making a
// request wait: `record` puts a row on a bounded queue (or drops and counts
// it when the queue is full) and one writer thread commits what has gathered
// once per batch interval, prunes rows past the retention at start and daily,
// and writes what is left when it stops. A crash loses at most the rows of
// one batch interval.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "usage/ledger_database.hpp"
#include "usage/usage_row.hpp"

namespace keelgard::usage {

struct LedgerSettings {
  std::size_t queue_capacity = 8'192;
  std::chrono::milliseconds batch_interval{1'000};
  std::uint64_t retention_days = 90;
  // Called on the writer thread, at most once a minute, with the rows dropped
  // since the last call; and with the text of a failed write.
  std::function<void(std::uint64_t dropped)> on_dropped;
  std::function<void(const std::string& failure)> on_write_failed;
  // UTC now in milliseconds; the system clock unless a test gives another.
  std::function<std::int64_t()> now_ms;
};

class LedgerWriter {
 public:
  LedgerWriter(LedgerDatabase database, LedgerSettings settings);
  LedgerWriter(const LedgerWriter&) = delete;
  LedgerWriter& operator=(const LedgerWriter&) = delete;
  // Writes the rows still queued, then stops the thread.
  ~LedgerWriter();

  // False when the queue was full and the row was dropped. Never waits on
  // the disk; the lock it takes is held for a move into the queue.
  bool record(UsageRow row);
  std::uint64_t dropped() const;
  // Commits what is queued now and returns once it is on disk (or failed);
  // rows recorded meanwhile may wait for the next interval.
  void flush();

 private:
  void run(std::stop_token stop);
  void write(std::vector<UsageRow>& batch);
  void prune_if_due();

  LedgerDatabase database_;
  LedgerSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable flushed_;
  std::uint64_t flushes_asked_ = 0;
  std::uint64_t flushes_done_ = 0;
  std::vector<UsageRow> queue_;
  std::uint64_t dropped_ = 0;
  std::uint64_t dropped_reported_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_drop_report_;
  std::int64_t next_prune_ms_ = 0;
  std::jthread thread_;
};

}  // namespace keelgard::usage
