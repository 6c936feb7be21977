#pragma once
// The state that requests start from. A reload publishes a whole new one; a
// request keeps the one it started with until it ends, so nothing in flight
// sees a half-changed configuration, and an old state goes away with the last
// request that holds it.

#include <atomic>
#include <cstdint>
#include <memory>

namespace keelgard::server {

struct AppState;

class StateHolder {
 public:
  explicit StateHolder(std::shared_ptr<const AppState> initial);
  StateHolder(const StateHolder&) = delete;
  StateHolder& operator=(const StateHolder&) = delete;

  // The state in force now.
  std::shared_ptr<const AppState> current() const;
  // Counts publications: whoever has seen this number holds the current state.
  std::uint64_t version() const noexcept { return version_.load(std::memory_order_acquire); }
  // Thread-safe; requests that start after it returns use `next`.
  void publish(std::shared_ptr<const AppState> next);

 private:
  std::atomic<std::shared_ptr<const AppState>> state_;
  std::atomic<std::uint64_t> version_{0};
};

// One worker thread's copy of the state in force. Between reloads a request
// only reads the holder's counter, so starting a request takes no lock and
// touches no line of memory that another thread writes.
class WorkerStateView {
 public:
  explicit WorkerStateView(std::shared_ptr<const StateHolder> holder);

  // The state a request starting now on this worker uses.
  const std::shared_ptr<const AppState>& current();

 private:
  std::shared_ptr<const StateHolder> holder_;
  std::uint64_t seen_version_;
  std::shared_ptr<const AppState> state_;
};

}  // namespace keelgard::server
