// The routing plan as one table: a request's routing view under one
// configuration, and the attempts, fallback and names it must lead to.

#include "routing/plan.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "local_model.hpp"

namespace keelgard::routing {
namespace {

using types::Intent;
using types::MessageRole;

// Used for both the configuration and the expected attempts, so a row passes only if the endpoint
// comes through unchanged.
constexpr const char* kLocalEndpoint = "http://127.0.0.1:9/v1/chat/completions";

// Shared by the plans under test and by the expected selections, so a changed URL or key here
// moves both sides together. The local server gets no Messages endpoint, which the local-only test
// relies on.
config::Config test_config() {
  config::Config config;
  config.llm.model = kLocalModel;
  config.llm.endpoint = kLocalEndpoint;
  config.llm.max_context = 1000;  // budget 750: 1,500 bytes for the conversation
  config.server.upstream_url = "https://catch-all.example/v1";
  // One upstream has a key and no user agent, the other the reverse, so a selection mixing fields
  // of the two would not compare equal.
  config.upstreams = {
      config::UpstreamConfig{"openai", "https://openai.example/v1", "sk-openai", std::nullopt, {"gpt-4o"}},
      config::UpstreamConfig{"team", "https://team.example/v1", std::nullopt, "team-agent/1", {"team-model"}},
  };
  // This profile's chain holds an upstream that does not list gpt-4o. A gpt-4o request arriving
  // there shows that the client's key overrode the match by model.
  config.api_key_profiles = {config::ApiKeyProfile{"team", "team-key", {"team"}}};
  return config;
}

// The selection of upstream `name`, chosen through key profile `profile`
// when one is given.
config::UpstreamSelection upstream(const std::string& name, const std::string& profile = "") {
  const auto config = test_config();
  // The argument is spelled with a hyphen, the selection's own name with an underscore. The
  // catch-all carries neither key nor user agent.
  if (name == "catch-all") return {config.server.upstream_url, std::nullopt, std::nullopt, "catch_all", profile};
  for (const auto& u : config.upstreams)
    if (u.name == name) return {u.url, u.api_key, u.user_agent, u.name, profile};
  // Does not leave the function, so a selection still has to be returned after a mistyped name is
  // reported.
  ADD_FAILURE() << "no upstream " << name;
  return {};
}

// A conversation of 100-byte messages, each costing 300 against the 1,500.
std::vector<intent::SizedMessage> conversation(std::vector<MessageRole> roles, std::size_t size = 100) {
  // A message's position here is the index that `kept` lists in the expected plans.
  std::vector<intent::SizedMessage> items;
  for (const auto role : roles) items.push_back({role, size});
  return items;
}

// Four messages cost 1,200 of the 1,500, so this one is kept whole; with its system message
// already in front, the order stays 0, 1, 2, 3.
const auto kShort = conversation({MessageRole::System, MessageRole::User, MessageRole::Assistant, MessageRole::User});
// Seven turns: only the last five fit, and the run must open with a user turn.
const auto kLong = conversation({MessageRole::User, MessageRole::Assistant, MessageRole::User, MessageRole::Assistant,
                                 MessageRole::User, MessageRole::Assistant, MessageRole::User});
// Its 5,000 bytes exceed the budget on their own, so no cut can make it fit.
const auto kHuge = conversation({MessageRole::User}, 5'000);

// Three rules for three situations: an attempt with nowhere to go, a local answer read whole
// before the client sees it, and a stream, where a read failure may come after bytes have reached
// the client.
constexpr FallbackRule kNoFallback{};
constexpr FallbackRule kWholeFallback{.on_send_failure = true, .on_read_failure = true, .on_context_overflow = true};
constexpr FallbackRule kStreamFallback{.on_send_failure = true, .on_read_failure = false, .on_context_overflow = true};

// The defaults describe a whole request without a key that stays remote, so each row states only
// what it changes.
struct Case {
  std::string name;
  // the request
  std::string model;
  bool stream = false;
  bool bypass = false;
  std::optional<std::string> client_key;
  // Not an eligible intent: despite the high confidence below, a row must name another intent to
  // get fast routing.
  Intent intent = Intent::Debug;
  float confidence = 0.9F;
  std::vector<intent::SizedMessage> items = kShort;
  // the plan
  Plan expected;
};

// Empty overrides mean the request goes out as received. Log and count labels are both the
// client's model name, and the attempt never falls back.
Attempt remote(AttemptKind kind, const std::string& model, const std::string& upstream_name,
               const std::string& profile = "") {
  return Attempt{kind, upstream(upstream_name, profile), {}, model, model, kNoFallback};
}

// Unlike a fast local attempt, this one overrides neither model nor messages: the client already
// named the local model, and its conversation is sent uncut.
Attempt explicit_local() { return Attempt{AttemptKind::local, LocalEndpoint{kLocalEndpoint}, {}, kLocalModel,
                                          kLocalModel, kNoFallback}; }

// The body is renamed to the local model and cut to `kept`. Usage is counted under the local model
// in either mode; only the log label varies, being the client's model for a stream.
Attempt fast_local(std::vector<std::size_t> kept, const std::string& log_model, FallbackRule rule) {
  return Attempt{AttemptKind::local, LocalEndpoint{kLocalEndpoint}, BodyOverrides{kLocalModel, std::move(kept)},
                 log_model, kLocalModel, rule};
}

// Each expected plan reads first attempt, fallback, fast routing. Fast routing ends with messages
// kept and messages received: for `kLong`, five at 300 fill the 1,500 exactly and index 2 is a
// user turn, giving 5 of 7. It is recorded even when nothing fits, as 0 of 1. The fallback's kind
// is `remote` for a whole request but `fallback` for a stream.
std::vector<Case> cases() {
  return {
      {.name = "remote model, no eligible intent",
       .model = "gpt-4o",
       .expected = {remote(AttemptKind::remote, "gpt-4o", "openai"), {}, {}}},
      {.name = "unknown model goes to the catch-all",
       .model = "mystery",
       .expected = {remote(AttemptKind::remote, "mystery", "catch-all"), {}, {}}},
      {.name = "key profile picks its chain",
       .model = "gpt-4o",
       .client_key = "team-key",
       .expected = {remote(AttemptKind::remote, "gpt-4o", "team", "team"), {}, {}}},
      {.name = "unknown key resolves by model",
       .model = "gpt-4o",
       .client_key = "other-key",
       .expected = {remote(AttemptKind::remote, "gpt-4o", "openai"), {}, {}}},
      {.name = "explicit local, whole",
       .model = kLocalModel,
       .intent = Intent::Shell,
       .expected = {explicit_local(), {}, {}}},
      {.name = "explicit local, streamed",
       .model = kLocalModel,
       .stream = true,
       .intent = Intent::Shell,
       .expected = {explicit_local(), {}, {}}},
      {.name = "local name in another letter case is not local",
       .model = "LOCAL-7B",
       .expected = {remote(AttemptKind::remote, "LOCAL-7B", "catch-all"), {}, {}}},
      {.name = "bypass goes remote before explicit local",
       .model = kLocalModel,
       .bypass = true,
       .intent = Intent::Shell,
       .expected = {remote(AttemptKind::bypass, kLocalModel, "catch-all"), {}, {}}},
      {.name = "bypass skips fast routing",
       .model = "gpt-4o",
       .bypass = true,
       .intent = Intent::Shell,
       .expected = {remote(AttemptKind::bypass, "gpt-4o", "openai"), {}, {}}},
      {.name = "bypass changes nothing for a stream",
       .model = "gpt-4o",
       .stream = true,
       .bypass = true,
       .expected = {remote(AttemptKind::remote, "gpt-4o", "openai"), {}, {}}},
      {.name = "eligible intent, whole: local first, remote on any failure",
       .model = "gpt-4o",
       .intent = Intent::Shell,
       .confidence = 0.8F,
       .expected = {fast_local({0, 1, 2, 3}, kLocalModel, kWholeFallback),
                    remote(AttemptKind::remote, "gpt-4o", "openai"),
                    FastRouting{"SHELL", 0.8F, 4, 4}}},
      {.name = "eligible intent, streamed: logged under the client's model",
       .model = "gpt-4o",
       .stream = true,
       .client_key = "team-key",
       .intent = Intent::Meta,
       .items = kLong,
       .expected = {fast_local({2, 3, 4, 5, 6}, "gpt-4o", kStreamFallback),
                    remote(AttemptKind::fallback, "gpt-4o", "team", "team"),
                    FastRouting{"META", 0.9F, 5, 7}}},
      {.name = "system messages lead the kept ones",
       .model = "gpt-4o",
       .intent = Intent::Shell,
       .items = conversation({MessageRole::User, MessageRole::System, MessageRole::User}),
       .expected = {fast_local({1, 0, 2}, kLocalModel, kWholeFallback),
                    remote(AttemptKind::remote, "gpt-4o", "openai"),
                    FastRouting{"SHELL", 0.9F, 3, 3}}},
      {.name = "nothing fits the budget: remote as received",
       .model = "gpt-4o",
       .stream = true,
       .intent = Intent::Shell,
       .items = kHuge,
       .expected = {remote(AttemptKind::remote, "gpt-4o", "openai"), {}, FastRouting{"SHELL", 0.9F, 0, 1}}},
      {.name = "confidence below the threshold",
       .model = "gpt-4o",
       .intent = Intent::Shell,
       .confidence = 0.79F,
       .expected = {remote(AttemptKind::remote, "gpt-4o", "openai"), {}, {}}},
      {.name = "ineligible intent",
       .model = "gpt-4o",
       .stream = true,
       .intent = Intent::Architecture,
       .expected = {remote(AttemptKind::remote, "gpt-4o", "openai"), {}, {}}},
  };
}

class PlanTable : public ::testing::TestWithParam<Case> {};

}  // namespace

// Found by the test framework next to the type, to show a differing attempt.
std::ostream& operator<<(std::ostream& out, const Attempt& attempt) {
  out << "{kind " << static_cast<int>(attempt.kind) << ", target ";
  // `get_if` gives null for an upstream target, which the other branch then reads.
  if (const auto* local = std::get_if<LocalEndpoint>(&attempt.target)) out << "local " << local->url;
  else out << std::get<config::UpstreamSelection>(attempt.target).url;
  // An absent list prints "all", while an empty list prints nothing after "kept", so the two can
  // be told apart in a failure message.
  out << ", model " << attempt.body.model.value_or("(as sent)") << ", kept";
  if (attempt.body.kept)
    for (const auto i : *attempt.body.kept) out << ' ' << i;
  else
    out << " all";
  // The three flags print as digits in the order send, read, overflow: `kStreamFallback` shows as
  // 101.
  return out << ", log " << attempt.log_model << ", count " << attempt.count_model << ", falls back "
             << attempt.falls_back.on_send_failure << attempt.falls_back.on_read_failure
             << attempt.falls_back.on_context_overflow << '}';
}

namespace {

// Attempts are compared as wholes, so a wrong label, key or fallback rule fails a row just as a
// wrong URL does.
TEST_P(PlanTable, GivesTheAttemptsAndFallback) {
  const Case& c = GetParam();
  const auto config = test_config();
  const RoutingView view{.model = c.model,
                         .stream = c.stream,
                         .bypass = c.bypass,
                         .client_key = c.client_key,
                         .classification = {c.intent, c.confidence, "test"},
                         .conversation = c.items};
  const Plan plan = plan_route(config, view);
  EXPECT_EQ(plan.first, c.expected.first) << plan.first << "\nexpected " << c.expected.first;
  EXPECT_EQ(plan.fallback.has_value(), c.expected.fallback.has_value());
  // Dereferences only when both sides have a fallback; a mismatch in presence is already reported
  // above.
  if (plan.fallback && c.expected.fallback)
    EXPECT_EQ(*plan.fallback, *c.expected.fallback) << *plan.fallback << "\nexpected " << *c.expected.fallback;
  // Must be absent when the intent was not eligible, and present when it was but no message
  // fitted.
  EXPECT_EQ(plan.fast_routing, c.expected.fast_routing);
}

// Test names may hold only letters, digits and underscores, and must be unique. "explicit local,
// whole" becomes "explicit_local__whole", so two rows differing only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Requests, PlanTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           // The cast matters because `isalnum` is undefined for a negative
                           // `char`.
                           for (const char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// A remote request is resolved, logged and counted under the model name as
// the client gave it.
TEST(PlanLabels, AreTheModelNameUnchanged) {
  for (const char* name : {"", "gpt-4o", "Qwen/Qwen2.5 7B", "\u00e9"}) {
    // An ineligible intent keeps every name on the remote path, where the labels come from the
    // client.
    const RoutingView view{.model = name, .classification = {Intent::Architecture, 0.9F, "test"}};
    const Plan plan = plan_route(test_config(), view);
    EXPECT_EQ(plan.first.log_model, name);
    EXPECT_EQ(plan.first.count_model, name);
  }
}

// What ends an attempt and what moves on to the fallback.
TEST(FallbackRule, CoversOnlyTheFailuresItNames) {
  EXPECT_TRUE(kStreamFallback.covers(Failure::send));
  EXPECT_FALSE(kStreamFallback.covers(Failure::read));
  EXPECT_TRUE(kStreamFallback.covers(Failure::context_overflow));
  for (const auto failure : {Failure::send, Failure::read, Failure::context_overflow}) {
    EXPECT_FALSE(kNoFallback.covers(failure));
    EXPECT_TRUE(kWholeFallback.covers(failure));
  }
}

// A request that must stay on the machine: its local attempt alone, cut to
// the local budget, or no plan at all.
TEST(LocalOnlyPlan, KeepsTheRequestLocalOrGivesNothing) {
  // One view is changed step by step below, so each check depends on what the earlier ones left in
  // it.
  const auto config = test_config();
  // No classification is given: staying local here does not depend on an eligible intent.
  RoutingView view{.model = "gpt-4o", .conversation = kLong};
  const auto local = local_only_plan(config, view);
  // Fatal, since the lines below dereference the plan.
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(local->first.is_local());
  EXPECT_EQ(local->first.target, (std::variant<LocalEndpoint, config::UpstreamSelection>(LocalEndpoint{kLocalEndpoint})));
  EXPECT_EQ(local->first.body.model, std::optional<std::string>(kLocalModel));
  // The same cut as the streamed `kLong` row gets from `plan_route`.
  EXPECT_EQ(local->first.body.kept, (std::optional<std::vector<std::size_t>>({2, 3, 4, 5, 6})));
  EXPECT_FALSE(local->fallback.has_value());
  EXPECT_EQ(local->first.falls_back, kNoFallback);

  // Named local model: the explicit attempt, still without a fallback.
  view.model = kLocalModel;
  const auto named = local_only_plan(config, view);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->first, plan_route(config, view).first);
  EXPECT_FALSE(named->fallback.has_value());

  view.model = "gpt-4o";
  view.conversation = kHuge;
  EXPECT_FALSE(local_only_plan(config, view).has_value()) << "nothing fits";
  // Back to a conversation that fits, so the missing endpoint is the only reason left for having
  // no plan.
  view.conversation = kShort;
  view.protocol = config::Protocol::messages;
  EXPECT_FALSE(local_only_plan(config, view).has_value()) << "no local Messages endpoint";
  // Chat is served locally again; otherwise the protocol would still rule the plan out and hide
  // the effect of `remote_state`.
  view.protocol = config::Protocol::chat;
  view.remote_state = true;
  EXPECT_FALSE(local_only_plan(config, view).has_value()) << "state only the remote side keeps";
}

}  // namespace
}  // namespace keelgard::routing
