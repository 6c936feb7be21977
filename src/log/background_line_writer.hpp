#pragma once
// One thread that writes queued log lines, batch by batch, through a
// caller-supplied function (the daily file in the service, a probe in tests).

#include <cstdint>
#include <functional>
#include <span>
#include <thread>

#include "log/bounded_line_queue.hpp"

namespace keelgard::log {

class BackgroundLineWriter {
 public:
  using WriteBatch = std::function<void(std::span<const QueuedLine>)>;

  BackgroundLineWriter(WriteBatch write, std::size_t capacity = kLogQueueCapacity);
  ~BackgroundLineWriter();
  BackgroundLineWriter(const BackgroundLineWriter&) = delete;
  BackgroundLineWriter& operator=(const BackgroundLineWriter&) = delete;

  // False when the line was dropped because the queue is full (or stopped).
  bool submit(QueuedLine line) { return queue_.try_push(std::move(line)); }

  // Writes what is already queued, then ends the thread. Idempotent.
  void stop();

  std::uint64_t dropped() const { return queue_.dropped(); }

 private:
  void run();

  WriteBatch write_;
  BoundedLineQueue queue_;
  std::thread thread_;  // last: starts after everything it uses exists
};

}  // namespace keelgard::log
