// What follows each attempt of a plan, as one table: plans made by the
// planner for a routed and an explicitly local request, streamed and whole,
// chat and translated, and what every outcome of each attempt leads to.

#include "routing/attempt_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_model.hpp"

namespace keelgard::routing {
namespace {

using types::Intent;
using types::MessageRole;

config::Config steps_config() {
  config::Config config;
  config.llm.model = kLocalModel;
  config.llm.endpoint = "http://127.0.0.1:9/v1/chat/completions";
  config.llm.max_context = 1000;
  config.server.upstream_url = "https://catch-all.example/v1";
  return config;
}

const std::vector<intent::SizedMessage> kConversation = {{MessageRole::System, 100}, {MessageRole::User, 100}};

enum class Request { routed, explicit_local, remote_only };

Plan plan_for(Request request, bool stream, config::Protocol protocol) {
  const RoutingView view{
      .model = request == Request::explicit_local ? kLocalModel : "gpt-x",
      .stream = stream,
      .classification = {request == Request::remote_only ? Intent::Architecture : Intent::Shell, 0.9F, "test"},
      .conversation = kConversation,
      .protocol = protocol,
      .reads_as_chat = true};
  return plan_route(steps_config(), view);
}

constexpr auto A = NextStep::hand_on;
constexpr auto B = NextStep::fall_back;
constexpr auto F = NextStep::fail;

struct StepCase {
  std::string name;
  Request request;
  bool stream;
  config::Protocol protocol;
  // The first attempt's next step after: an answer, a send failure, a read
  // failure (or a 2xx that did not translate), a context overflow.
  NextStep answered, send_failure, read_failure, context_overflow;
  bool reads_ahead;
};

class AttemptSteps : public testing::TestWithParam<StepCase> {};

TEST_P(AttemptSteps, FollowTheFirstAttemptsOutcome) {
  const StepCase& c = GetParam();
  const Plan plan = plan_for(c.request, c.stream, c.protocol);
  EXPECT_EQ(next_step(plan, plan.first, AttemptOutcome::answered), c.answered);
  EXPECT_EQ(next_step(plan, plan.first, AttemptOutcome::send_failure), c.send_failure);
  EXPECT_EQ(next_step(plan, plan.first, AttemptOutcome::read_failure), c.read_failure);
  EXPECT_EQ(next_step(plan, plan.first, AttemptOutcome::context_overflow), c.context_overflow);
  // With its client gone, no plan tries anything more.
  EXPECT_EQ(next_step(plan, plan.first, AttemptOutcome::client_gone), NextStep::abandon);
  EXPECT_EQ(reads_stream_ahead(plan, plan.first), c.reads_ahead);
}

// Only the first attempt has somewhere to go.
TEST(AttemptSteps, EndAtTheFallback) {
  for (const bool stream : {false, true}) {
    for (const auto protocol : {config::Protocol::chat, config::Protocol::responses}) {
      const Plan plan = plan_for(Request::routed, stream, protocol);
      ASSERT_TRUE(plan.fallback);
      const Attempt& fallback = *plan.fallback;
      EXPECT_EQ(next_step(plan, fallback, AttemptOutcome::answered), NextStep::hand_on);
      EXPECT_EQ(next_step(plan, fallback, AttemptOutcome::send_failure), NextStep::fail);
      EXPECT_EQ(next_step(plan, fallback, AttemptOutcome::read_failure), NextStep::fail);
      EXPECT_EQ(next_step(plan, fallback, AttemptOutcome::client_gone), NextStep::abandon);
      EXPECT_FALSE(reads_stream_ahead(plan, fallback));
    }
  }
}

using config::Protocol;

INSTANTIATE_TEST_SUITE_P(
    Plans, AttemptSteps,
    testing::Values(
        // Chosen local: what the local model cannot serve goes remote; a
        // stream passed on as it comes has reached the client when it proves
        // unreadable.
        StepCase{"routed_whole", Request::routed, false, Protocol::chat, A, B, B, B, true},
        StepCase{"routed_streamed", Request::routed, true, Protocol::chat, A, B, F, B, false},
        // A translated stream is read up to its first event first.
        StepCase{"routed_translated_whole", Request::routed, false, Protocol::responses, A, B, B, B, true},
        StepCase{"routed_translated_streamed", Request::routed, true, Protocol::responses, A, B, B, B, true},
        // Named by the client: whatever the local model answers, never the
        // remote side.
        StepCase{"explicit_local_whole", Request::explicit_local, false, Protocol::chat, A, F, F, A, false},
        StepCase{"explicit_local_streamed", Request::explicit_local, true, Protocol::chat, A, F, F, A, false},
        StepCase{"explicit_local_translated_streamed", Request::explicit_local, true, Protocol::responses, A, F, F, A,
                 false},
        StepCase{"remote_whole", Request::remote_only, false, Protocol::chat, A, F, F, A, false},
        StepCase{"remote_streamed", Request::remote_only, true, Protocol::chat, A, F, F, A, false}),
    [](const testing::TestParamInfo<StepCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keelgard::routing
