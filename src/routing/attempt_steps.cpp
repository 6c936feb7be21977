#include "routing/attempt_steps.hpp"

namespace keelgard::routing {
namespace {

bool may_fall_back(const Plan& plan, const Attempt& attempt, Failure failure) {
  // Only the first attempt has somewhere to go.
  return plan.fallback && &attempt == &plan.first && attempt.falls_back.covers(failure);
}

}  // namespace

NextStep next_step(const Plan& plan, const Attempt& attempt, AttemptOutcome outcome) {
  switch (outcome) {
    case AttemptOutcome::answered: return NextStep::hand_on;
    case AttemptOutcome::send_failure:
      return may_fall_back(plan, attempt, Failure::send) ? NextStep::fall_back : NextStep::fail;
    case AttemptOutcome::read_failure:
      return may_fall_back(plan, attempt, Failure::read) ? NextStep::fall_back : NextStep::fail;
    // The local model's refusal is an answer like any other unless the plan
    // sends the conversation elsewhere.
    case AttemptOutcome::context_overflow:
      return may_fall_back(plan, attempt, Failure::context_overflow) ? NextStep::fall_back : NextStep::hand_on;
    case AttemptOutcome::client_gone: return NextStep::abandon;
  }
  return NextStep::fail;
}

bool reads_stream_ahead(const Plan& plan, const Attempt& attempt) {
  return attempt.is_local() && may_fall_back(plan, attempt, Failure::read);
}

}  // namespace keelgard::routing
