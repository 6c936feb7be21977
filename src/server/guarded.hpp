#pragma once
// A value behind a reader-writer lock, reachable only through short critical
// sections, so no caller can hold the lock across a suspension point.

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace keelgard::server {

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  template <class Fn>
  decltype(auto) write(Fn&& fn) {
    std::unique_lock lock(mutex_);
    return std::forward<Fn>(fn)(value_);
  }

  template <class Fn>
  decltype(auto) read(Fn&& fn) const {
    std::shared_lock lock(mutex_);
    return std::forward<Fn>(fn)(std::as_const(value_));
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
};

}  // namespace keelgard::server
