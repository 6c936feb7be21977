#pragma once
// What comes after an attempt of a plan: given the plan, the attempt just
// made and what it gave, the next step. Pure, so every path of fallback is
// decided here and tested as a table; the executors only carry it out.

#include "routing/plan.hpp"

namespace keelgard::routing {

// What an attempt gave.
enum class AttemptOutcome {
  answered,          // a status and a body (or the start of a stream) for the client
  send_failure,      // no answer head: connect failure, time-out, unusable URL
  read_failure,      // the head came but the body could not be read, or a 2xx did not translate back
  context_overflow,  // the local model refused the conversation as too long
  client_gone,       // the client went away while the attempt was under way
};

enum class NextStep {
  hand_on,    // the client gets what the attempt gave
  fall_back,  // the plan's fallback is attempted
  fail,       // the client gets our error for the failure
  abandon,    // no one is left to answer: nothing more is sent, logged or counted
};

NextStep next_step(const Plan& plan, const Attempt& attempt, AttemptOutcome outcome);

// Whether a streamed answer of `attempt` is read up to its first events
// before the client's head is written, so that a stream unreadable from its
// start can still go to the fallback.
bool reads_stream_ahead(const Plan& plan, const Attempt& attempt);

}  // namespace keelgard::routing
