/*
 * Expires entries whose deadline has passed by walking the whole list at a steady interval.
 * Watching an entry arms the timer, and each tick arms it again while entries remain, so an empty
 * watch falls quiet.
 */
#include "http/plain/deadline_watch.hpp"

#include <algorithm>

namespace keelgard::http::plain {

DeadlineWatch::DeadlineWatch(boost::asio::any_io_executor executor, Clock::duration granularity)
    : timer_(std::move(executor), [this] { tick(); }), granularity_(granularity) {}

DeadlineWatch::~DeadlineWatch() { entries_.clear(); }

void DeadlineWatch::watch(Entry& entry) {
  if (!entry.is_linked()) entries_.push_back(entry);
  timer_.arm(Clock::now() + granularity_);
}

void DeadlineWatch::tick() {
  const auto now = Clock::now();
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& entry = *it;
    if (entry.deadline > now) {
      ++it;
      continue;
    }
    // Unlinked before expire runs, so the entry may watch itself again there.
    it = entries_.erase(it);
    entry.expire(now);
  }
  if (!entries_.empty()) timer_.arm(now + granularity_);
}

DeadlineWatch::Clock::duration deadline_granularity(std::chrono::milliseconds connect_timeout,
                                                    std::chrono::milliseconds total_timeout) {
  using std::chrono::milliseconds;
  milliseconds shortest = connect_timeout;
  if (total_timeout.count() > 0) shortest = std::min(shortest, total_timeout);
  // A shortest limit of 2000 ms gives 250 ms, 40 ms gives 10, and 300 s gives 1000.
  return std::clamp(shortest / 8, milliseconds(10), milliseconds(1000));
}

}  // namespace keelgard::http::plain
