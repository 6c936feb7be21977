#pragma once
// The one time-limit rule both protocol sessions apply to a client: which
// phase of a request is waiting on the client, and how long that phase may
// take. HTTP/1.1 applies it to the connection, HTTP/2 to every stream (and to
// the connection for its idle time and its socket writes).

#include <chrono>

#include "http/server/handler.hpp"

namespace keelgard::http::server {

enum class ClientPhase {
  head,   // the request head, or an idle connection's next request
  body,   // the rest of a request whose head is in
  write,  // an answer the client has not taken yet
  none,   // the handler or the upstream is working: the client owes nothing
};

class PhaseDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PhaseDeadline(const Limits& limits) : limits_(&limits) {}

  // Starts `phase` now, with its whole time limit ahead.
  void enter(ClientPhase phase, Clock::time_point now = Clock::now());
  // The client took some of the answer: a write phase starts over, since the
  // limit is on a stall, not on a whole answer however long.
  void progressed(Clock::time_point now = Clock::now()) {
    if (phase_ == ClientPhase::write) enter(ClientPhase::write, now);
  }

  ClientPhase phase() const { return phase_; }
  Clock::time_point at() const { return at_; }
  bool expired(Clock::time_point now) const { return at_ <= now; }

 private:
  const Limits* limits_;
  ClientPhase phase_ = ClientPhase::none;
  Clock::time_point at_ = Clock::time_point::max();
};

// How long a client may go on sending the rest of a body that nobody will
// read, once its answer is complete, before its stream or connection is
// closed: time to take the answer without a reset that could destroy it.
std::chrono::steady_clock::duration linger_after_answer(const Limits& limits);

// How often a session looks at its deadlines: soon enough that a short test
// limit is kept to within a fraction, rarely enough to cost nothing.
std::chrono::milliseconds deadline_granularity(const Limits& limits);

}  // namespace keelgard::http::server
