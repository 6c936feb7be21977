#pragma once
// The time limits of a plain client's exchanges, kept by one timer per
// client instead of one per exchange: while any exchange is watched the
// timer looks at them every `granularity`, and expires those whose deadline
// has passed. Setting or moving a deadline is a plain store, never a system
// call, which matters on every request. Single-threaded, like its client.

#include <boost/asio/any_io_executor.hpp>
#include <boost/intrusive/list.hpp>

#include <chrono>
#include <memory>

#include "http/plain/once_armed_timer.hpp"

namespace keelgard::http::plain {

class DeadlineWatch {
 public:
  using Clock = std::chrono::steady_clock;
  using Hook = boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;

  // Something with a deadline. It leaves the watch when it is destroyed, when
  // it expires, or when it says so (`unwatch`).
  class Entry : public Hook {
   public:
    Clock::time_point deadline = Clock::time_point::max();
    // The deadline has passed; the entry has already left the watch.
    virtual void expire(Clock::time_point now) = 0;
    void unwatch() { unlink(); }
    bool watched() const { return is_linked(); }

   protected:
    ~Entry() = default;
  };

  DeadlineWatch(boost::asio::any_io_executor executor, Clock::duration granularity);
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;
  ~DeadlineWatch();

  void watch(Entry& entry);

 private:
  void tick();

  boost::intrusive::list<Entry, boost::intrusive::constant_time_size<false>> entries_;
  OnceArmedTimer timer_;
  Clock::duration granularity_;
};

// How often a client with these limits looks at its deadlines: soon enough
// that a short limit is kept to within an eighth, rarely enough to cost nothing.
DeadlineWatch::Clock::duration deadline_granularity(std::chrono::milliseconds connect_timeout,
                                                    std::chrono::milliseconds total_timeout);

}  // namespace keelgard::http::plain
