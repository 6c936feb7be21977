/*
 * Turns the configured limits into a phase's end time, the linger after an answer and the interval
 * between checks.
 */
#include "http/server/deadline_policy.hpp"

#include <algorithm>

namespace keelgard::http::server {

void PhaseDeadline::enter(ClientPhase phase, Clock::time_point now) {
  phase_ = phase;
  switch (phase) {
    case ClientPhase::head: at_ = now + limits_->header_timeout; break;
    case ClientPhase::body: at_ = now + limits_->body_timeout; break;
    case ClientPhase::write: at_ = now + limits_->write_timeout; break;
    case ClientPhase::none: at_ = Clock::time_point::max(); break;
  }
}

std::chrono::steady_clock::duration linger_after_answer(const Limits& limits) {
  constexpr auto kLinger = std::chrono::seconds(2);
  // A body limit under two seconds shortens the linger as well.
  return std::min<std::chrono::steady_clock::duration>(kLinger, limits.body_timeout);
}

std::chrono::milliseconds deadline_granularity(const Limits& limits) {
  using std::chrono::milliseconds;
  const auto shortest = std::min({limits.header_timeout, limits.body_timeout, limits.write_timeout});
  // Shortest limit 2 s: checks every 250 ms. At 200 ms an eighth is 25, raised to 50; from 8 s on
  // it stays at 1000.
  return std::clamp(std::chrono::duration_cast<milliseconds>(shortest) / 8, milliseconds(50), milliseconds(1000));
}

}  // namespace keelgard::http::server
