#pragma once
// A bounded hand-off of formatted log lines from any thread to one writer
// thread. A full queue drops the new line instead of waiting: logging must
// never hold up a request. Lines the writer has taken but not yet written
// still count against the bound, so at most `capacity` lines are ever held.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace keelgard::log {

inline constexpr std::size_t kLogQueueCapacity = 128'000;

struct QueuedLine {
  std::chrono::system_clock::time_point time;  // when the message was logged
  std::string text;                            // the whole line, newline included
};

class BoundedLineQueue {
 public:
  explicit BoundedLineQueue(std::size_t capacity = kLogQueueCapacity) : capacity_(capacity) {}

  // False when the line was dropped (queue full or closed). Never waits
  // beyond the few instructions the writer holds the lock for.
  bool try_push(QueuedLine line);

  // Writer side: waits for lines, then swaps every queued line into `batch`
  // (which must be empty). False once the queue is closed and drained.
  bool take_all(std::vector<QueuedLine>& batch);
  // Writer side: `count` taken lines are written; their places are free again.
  void release(std::size_t count);

  // Wakes the writer; later pushes are dropped, queued lines are still taken.
  void close();

  std::uint64_t dropped() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<QueuedLine> lines_;
  std::size_t occupied_ = 0;  // queued plus taken-but-unwritten
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
  bool writer_waiting_ = false;
};

}  // namespace keelgard::log
