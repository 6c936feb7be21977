#include "log/bounded_line_queue.hpp"

#include <algorithm>
#include <utility>

namespace keelgard::log {

bool BoundedLineQueue::try_push(QueuedLine line) {
  bool wake_writer = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || occupied_ >= capacity_) {
      ++dropped_;
      return false;
    }
    lines_.push_back(std::move(line));
    ++occupied_;
    // Only the first line after the writer went to sleep pays for a wake-up.
    wake_writer = std::exchange(writer_waiting_, false);
  }
  if (wake_writer) ready_.notify_one();
  return true;
}

bool BoundedLineQueue::take_all(std::vector<QueuedLine>& batch) {
  std::unique_lock lock(mutex_);
  while (!closed_ && lines_.empty()) {
    writer_waiting_ = true;
    ready_.wait(lock);
  }
  writer_waiting_ = false;
  if (lines_.empty()) return false;
  // Swapping keeps both vectors' storage alive across rounds: no allocation
  // per batch once the queue has warmed up.
  batch.swap(lines_);
  return true;
}

void BoundedLineQueue::release(std::size_t count) {
  std::lock_guard lock(mutex_);
  occupied_ -= std::min(count, occupied_);
}

void BoundedLineQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::uint64_t BoundedLineQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace keelgard::log
