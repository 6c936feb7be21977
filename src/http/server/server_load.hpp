#pragma once
// What the whole server carries at a moment, over every worker: open
// connections and running handlers, each bounded by `Limits`. A connection or
// request past a bound is refused at once rather than queued, so a flood
// costs little and cannot build a backlog that outlives it.

#include <atomic>
#include <cstddef>
#include <utility>

namespace keelgard::http::server {

class ServerLoad {
 public:
  // One unit of a counted resource, given back when destroyed.
  class Slot {
   public:
    Slot() = default;
    explicit Slot(std::atomic<std::size_t>& count) : count_(&count) {}
    Slot(Slot&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
    Slot& operator=(Slot&& other) noexcept {
      if (this != &other) {
        release();
        count_ = std::exchange(other.count_, nullptr);
      }
      return *this;
    }
    ~Slot() { release(); }
    explicit operator bool() const { return count_ != nullptr; }

   private:
    void release() {
      if (count_) count_->fetch_sub(1, std::memory_order_relaxed);
      count_ = nullptr;
    }
    std::atomic<std::size_t>* count_ = nullptr;
  };

  ServerLoad(std::size_t max_connections, std::size_t max_handlers)
      : max_connections_(max_connections), max_handlers_(max_handlers) {}

  // An empty slot when the bound is reached.
  Slot try_open_connection() { return take(connections_, max_connections_); }
  Slot try_start_handler() { return take(handlers_, max_handlers_); }
  // A connection let in past the bound because an idle one was just closed
  // for it: the count is over by one only until that one's slot comes back.
  Slot open_connection_in_place_of_idle() {
    connections_.fetch_add(1, std::memory_order_relaxed);
    return Slot(connections_);
  }

  std::size_t connections() const { return connections_.load(std::memory_order_relaxed); }
  std::size_t handlers() const { return handlers_.load(std::memory_order_relaxed); }

 private:
  static Slot take(std::atomic<std::size_t>& count, std::size_t max) {
    if (count.fetch_add(1, std::memory_order_relaxed) >= max) {
      count.fetch_sub(1, std::memory_order_relaxed);
      return {};
    }
    return Slot(count);
  }

  std::size_t max_connections_;
  std::size_t max_handlers_;
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> handlers_{0};
};

}  // namespace keelgard::http::server
