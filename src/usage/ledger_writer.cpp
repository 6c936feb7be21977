/*
 * Moves rows from callers to the database through a queue guarded by one mutex. The writer thread
 * swaps the full queue for its empty batch under the lock, then does the disk work and calls the
 * callbacks without it. Flushes are numbered, so a waiting caller knows when a pass that began
 * after its request has finished.
 */
#include "usage/ledger_writer.hpp"

#include <algorithm>

namespace keelgard::usage {
namespace {

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr auto kDropReportInterval = std::chrono::minutes(1);

std::int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

LedgerWriter::LedgerWriter(LedgerDatabase database, LedgerSettings settings)
    : database_(std::move(database)), settings_(std::move(settings)) {
  if (!settings_.now_ms) settings_.now_ms = system_now_ms;
  queue_.reserve(settings_.queue_capacity);
  // Runs before the thread starts, so the database is never used by two threads at once; the clock
  // must already be set.
  prune_if_due();
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

LedgerWriter::~LedgerWriter() {
  thread_.request_stop();
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool LedgerWriter::record(UsageRow row) {
  std::lock_guard lock(mutex_);
  if (queue_.size() >= settings_.queue_capacity) {
    ++dropped_;
    return false;
  }
  queue_.push_back(std::move(row));
  return true;
}

std::uint64_t LedgerWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void LedgerWriter::flush() {
  std::unique_lock lock(mutex_);
  // If this is request 3, the wait ends once a pass that saw 3 has written its batch, which
  // includes the rows queued before the call.
  const std::uint64_t ticket = ++flushes_asked_;
  wake_.notify_all();
  flushed_.wait(lock, [&] { return flushes_done_ >= ticket; });
}

void LedgerWriter::run(std::stop_token stop) {
  std::vector<UsageRow> batch;
  batch.reserve(settings_.queue_capacity);
  for (;;) {
    std::uint64_t newly_dropped = 0;
    std::uint64_t flushes_served = 0;
    bool stopping = false;
    {
      std::unique_lock lock(mutex_);
      // Wakes early only to flush or stop: rows gather for one interval and
      // go in one transaction.
      wake_.wait_for(lock, stop, settings_.batch_interval, [&] { return flushes_asked_ > flushes_done_; });
      // Read before the swap, so the last pass still writes the rows it takes.
      stopping = stop.stop_requested();
      flushes_served = flushes_asked_;
      // Both vectors keep their reserved capacity, so `record` need not allocate under the lock.
      batch.swap(queue_);
      const auto now = std::chrono::steady_clock::now();
      if (dropped_ > dropped_reported_ && (!last_drop_report_ || now - *last_drop_report_ >= kDropReportInterval)) {
        newly_dropped = dropped_ - dropped_reported_;
        dropped_reported_ = dropped_;
        last_drop_report_ = now;
      }
    }
    // Called unlocked, so the callback may use `record` or `dropped`, but `flush` would wait on
    // this very thread forever.
    if (newly_dropped > 0 && settings_.on_dropped) settings_.on_dropped(newly_dropped);
    write(batch);
    prune_if_due();
    {
      std::lock_guard lock(mutex_);
      flushes_done_ = flushes_served;
    }
    flushed_.notify_all();
    if (stopping) return;
  }
}

void LedgerWriter::write(std::vector<UsageRow>& batch) {
  if (batch.empty()) return;
  if (auto written = database_.append(batch); !written && settings_.on_write_failed)
    settings_.on_write_failed(written.error());
  batch.clear();
}

void LedgerWriter::prune_if_due() {
  const std::int64_t now = settings_.now_ms();
  if (now < next_prune_ms_) return;
  next_prune_ms_ = now + kDayMs;
  // Capping the days before multiplying keeps the product within 64 bits.
  const auto retention_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(settings_.retention_days, 1'000'000)) * kDayMs;
  if (auto pruned = database_.prune(now - retention_ms); !pruned && settings_.on_write_failed)
    settings_.on_write_failed(pruned.error());
}

}  // namespace keelgard::usage
