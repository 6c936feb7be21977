// Routing rules, the carried routing keys and the choice among local
// servers, as one table: a configuration, a request and the servers' loads
// in; where the plan sends the request out.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "routing/plan.hpp"
#include "routing/rules.hpp"
#include "text/ascii.hpp"

namespace keelgard::routing {
namespace {

using types::Intent;
using types::MessageRole;

// Base setup that the cases adjust. With no local_servers listed, the llm section shows up in
// plans as one local server called "default". A model that neither upstream lists, such as
// claude-sonnet-4, is expected at "remote:catch_all". The tests here only compare plans, so the
// endpoints just fill in the configuration.
config::Config base_config() {
  config::Config config;
  config.llm.model = "local-7b";
  config.llm.endpoint = "http://127.0.0.1:9/v1/chat/completions";
  // Lets the default server take a request in the messages dialect. Without it, the "dialect
  // matcher" case could not end at local:default.
  config.llm.messages_endpoint = "http://127.0.0.1:9/v1/messages";
  // The default message of 100 bytes fits this budget. The 5,000 of the "nothing fits" cases does
  // not, which leads to the remote side or to a 413.
  config.llm.max_context = 1000;  // 1,500 bytes for the conversation
  // gpt-4o, the model a case has unless it says otherwise, is listed by openai, hence the many
  // "remote:openai" results. A rule reaches team by naming it as its upstream.
  config.upstreams = {
      config::UpstreamConfig{"openai", "https://openai.example/v1", "sk", std::nullopt, {"gpt-4o", "gpt-5.5-mini"}},
      config::UpstreamConfig{"team", "https://team.example/v1", std::nullopt, std::nullopt, {"team-model"}},
  };
  // A rule with profile "private" matches only when the case's client_key is this key.
  // "someone-else" falls through to normal routing.
  config.api_key_profiles = {config::ApiKeyProfile{"private", "private-key", {"team"}}};
  return config;
}

// Builds a pool entry with a chat endpoint and no other. The last case of the table relies on
// that: a messages request finds no server here and goes to the catch-all. A case that needs
// another dialect must set its endpoint afterwards.
config::LocalServerConfig server(std::string name, std::string model, std::uint64_t max_in_flight,
                                 std::size_t max_context = 1000) {
  // The name is copied, not moved, because the endpoint initializer after it still reads it. The
  // model is used once and can be moved.
  return config::LocalServerConfig{.name = name,
                                   .endpoint = "http://127.0.0.1:9/" + name,
                                   .model = std::move(model),
                                   .max_context = max_context,
                                   .max_in_flight = max_in_flight};
}

// Two servers of one request at a time each; b has the larger context.
void two_servers(config::Config& config) {
  // Order matters: a case's loads are matched to servers by position, and a tie goes to the first,
  // here a. The 100'000 lets b hold a 5,000 byte message that a, with its default of 1,000,
  // cannot.
  config.local_servers = {server("a", "qwen-a", 1), server("b", "qwen-b", 1, 100'000)};
}

// Without a matcher the rule applies to every request. Cases narrow it through with(), and unless
// they turn fallback off, a local rule keeps a remote fallback.
config::RoutingRule rule(std::string route) {
  config::RoutingRule r;
  r.route = std::move(route);
  return r;
}

// The planner is given sizes rather than text, so a case controls whether a conversation fits
// through one number. The intent is supplied separately and does not depend on this message.
std::vector<intent::SizedMessage> one_user_turn(std::size_t size) {
  return {{MessageRole::User, size}};
}

// One row of the table. The defaults describe a request that goes to remote:openai when no rule or
// routing key applies, so a row states just what differs. Designated initializers must follow
// declaration order, so moving a field means reordering the rows that use it. Expected fields left
// out are still checked against their defaults.
struct RuleCase {
  std::string name;
  // A callable that does nothing, since the test calls setup without a check and an empty
  // std::function would throw.
  std::function<void(config::Config&)> setup = [](config::Config&) {};
  // the request
  std::string model = "gpt-4o";
  config::Protocol protocol = config::Protocol::chat;
  bool stream = false;
  bool bypass = false;
  std::optional<std::string> client_key;
  Intent intent = Intent::Debug;
  // Below the confidence the routing keys ask for: DEBUG as a local-only intent goes remote at
  // 0.75 and stays local at 0.8. Rows that need a confident classification therefore set 0.8.
  float confidence = 0.75F;
  std::size_t message_size = 100;
  std::optional<std::string> route_header;
  // One entry for each server, in list order. When empty, the servers count as idle, so the
  // "equals" row expects the first one.
  std::vector<LocalServerLoad> loads;
  // where it goes: "local:<server>", "remote:<upstream>", "bypass:<upstream>",
  // "refused:<status>" or "wait"
  std::string first;
  // Empty means the client's model name goes out unchanged. It is set when a local server's own
  // model name or a rule's rename replaces it.
  std::optional<std::string> sent_model = std::nullopt;
  std::optional<std::string> fallback = std::nullopt;
  // Zero-based position of the rule that decided. A classify rule counts too, even though normal
  // routing then picks the target, and so does a rule that ends in a refusal or a wait.
  std::optional<std::size_t> rule = std::nullopt;
  // True when fast routing went remote because the servers were full. It stays false when they are
  // backing off, and when the request waits for a local server instead.
  bool local_busy = false;
};

// GoogleTest prints a failing parameter through this operator. Without it the output would be a
// dump of the object's bytes.
std::ostream& operator<<(std::ostream& out, const RuleCase& c) { return out << c.name; }

// Turns an attempt into the table's notation. The config must be the one the plan was made from,
// because a local target holds just an index into its server list.
std::string where(const Attempt& attempt, const config::Config& config) {
  // The target's type tells remote from local. The attempt's kind only picks the word in front, so
  // a bypass still shows which upstream it goes to.
  if (const auto* remote = std::get_if<config::UpstreamSelection>(&attempt.target)) {
    return std::string(attempt.kind == AttemptKind::bypass ? "bypass:" : "remote:") + remote->name;
  }
  const auto servers = config.local_server_list();
  // at() throws on an index outside the list, so a plan with a bad server index fails the test
  // instead of reading past the end.
  return "local:" + servers.at(std::get<LocalEndpoint>(attempt.target).server).name;
}

// Carries the parameter and no state. The plain TESTs below can share the name because the table's
// instances are registered under the prefix "Table/".
class RulesPlan : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RulesPlan, SendsTheRequestWhereTheTableSays) {
  const RuleCase& c = GetParam();
  config::Config config = base_config();
  // Must run before the server list is taken and the plan is made, since it may replace both the
  // servers and the rules.
  c.setup(config);
  const RoutingView view{.model = c.model,
                         .stream = c.stream,
                         .bypass = c.bypass,
                         .client_key = c.client_key,
                         .classification = {c.intent, c.confidence, {}},
                         .conversation = one_user_turn(c.message_size),
                         .protocol = c.protocol};
  // Stands in for the request's headers. It knows one header and ignores case in its name, so
  // rules may spell it "X-Keelgard-Route" or in lower case. The view it returns points into the
  // test case, which outlives the call.
  const HeaderLookup header = [&](std::string_view name) -> std::optional<std::string_view> {
    if (text::equals_ignoring_ascii_case(name, "x-keelgard-route") && c.route_header) return *c.route_header;
    return std::nullopt;
  };
  // Kept in a variable so that the list handed to the planner stays alive through the call. Its
  // positions must line up with those of c.loads.
  const auto servers = config.local_server_list();
  const Plan plan = plan_route(config, view, LocalServers{servers, c.loads}, header);

  // plan.first is read even when the plan waits or refuses, so it must hold a valid target in
  // those plans too. The later lines then overwrite the text, and a refusal wins over a wait.
  std::string first = where(plan.first, config);
  if (plan.wait_for_local) first = "wait";
  if (plan.refusal) first = "refused:" + std::to_string(plan.refusal->status);
  EXPECT_EQ(first, c.first);
  // The rule and the busy flag are compared before the early return, so they are checked for
  // refused and waiting plans as well.
  EXPECT_EQ(plan.rule, c.rule);
  EXPECT_EQ(plan.local_busy, c.local_busy);
  // Nothing is sent yet in these two outcomes, so the model and the fallback are not compared.
  if (plan.refusal || plan.wait_for_local) return;
  EXPECT_EQ(plan.first.body.model, c.sent_model);
  // Both sides are optional strings. A fallback the row does not expect fails here just as a
  // missing one does.
  EXPECT_EQ(plan.fallback ? std::optional(where(*plan.fallback, config)) : std::nullopt, c.fallback);
  // A fallback is there exactly when the first attempt may fall back to it.
  EXPECT_EQ(plan.first.falls_back.on_send_failure, plan.fallback.has_value());
}

// Makes a setup function that installs the rules and then runs a second step, such as two_servers,
// so a row can combine rules with a server pool.
std::function<void(config::Config&)> rules(std::vector<config::RoutingRule> list,
                                           std::function<void(config::Config&)> more = {}) {
  // Captured by value because the function runs when the test does, long after the arguments of
  // rules() are gone.
  return [list, more](config::Config& config) {
    config.routing.rules = list;
    // The default is an empty function, and calling that would throw.
    if (more) more(config);
  };
}

// Works on its own copy, so a row can add a matcher to kHaikuLocal without changing the rule other
// rows use. The change runs before with() returns, so its lambda may capture locals by reference.
config::RoutingRule with(config::RoutingRule r, std::function<void(config::RoutingRule&)> change) {
  change(r);
  return r;
}

// Several rows share this rule as one that matches a haiku model and passes over gpt-4o. It has a
// name so that the rule_key test can tell a named rule from an unnamed one.
const config::RoutingRule kHaikuLocal =
    with(rule("local"), [](auto& r) { r.name = "haiku"; r.model = "claude-*haiku*"; });

// Two rows traced: "remote rename" sends gpt-4.1-mini, which matches gpt-*-mini and becomes
// gpt-5.5-mini; openai lists that new name, so the upstream is chosen after the rename. In "least
// busy relative to what each takes", both servers hold one request, but a takes 4 and b takes 2,
// so a is at a quarter, b at half, and a is chosen.
std::vector<RuleCase> rule_cases() {
  return {
      // Matchers, one at a time.
      {.name = "model glob sends haiku local under the local name",
       .setup = rules({kHaikuLocal}),
       .model = "claude-3-5-haiku-20241022",
       .first = "local:default",
       .sent_model = "local-7b",
       .fallback = "remote:catch_all",
       .rule = 0},
      {.name = "model glob does not match another model",
       .setup = rules({kHaikuLocal}),
       .model = "claude-sonnet-4",
       .first = "remote:catch_all"},
      {.name = "dialect matcher",
       .setup = rules({with(rule("local"), [](auto& r) { r.dialect = "messages"; })}),
       .model = "claude-sonnet-4",
       .protocol = config::Protocol::messages,
       .first = "local:default",
       .sent_model = "local-7b",
       .fallback = "remote:catch_all",
       .rule = 0},
      {.name = "dialect matcher passes over another dialect",
       .setup = rules({with(rule("local"), [](auto& r) { r.dialect = "messages"; })}),
       .first = "remote:openai"},
      {.name = "profile rule keeps the request home without fallback",
       .setup = rules({with(rule("local"), [](auto& r) { r.profile = "private"; r.fallback = false; })}),
       .client_key = "private-key",
       .first = "local:default",
       .sent_model = "local-7b",
       .rule = 0},
      {.name = "profile rule without the profile's key",
       .setup = rules({with(rule("local"), [](auto& r) { r.profile = "private"; })}),
       .client_key = "someone-else",
       .first = "remote:openai"},
      {.name = "intent matcher overrides fast routing",
       .setup = rules({with(rule("remote"), [](auto& r) { r.intent = {"shell"}; r.upstream = "team"; })}),
       .intent = Intent::Shell,
       .confidence = 0.8F,
       .first = "remote:team",
       .rule = 0},
      {.name = "header matcher",
       .setup = rules({with(rule("local"), [](auto& r) { r.header = config::RuleHeader{"X-Keelgard-Route", "loc*"}; })}),
       .route_header = "local",
       .first = "local:default",
       .sent_model = "local-7b",
       .fallback = "remote:openai",
       .rule = 0},
      {.name = "header matcher with another value",
       .setup = rules({with(rule("local"), [](auto& r) { r.header = config::RuleHeader{"x-keelgard-route", "loc*"}; })}),
       .route_header = "remote",
       .first = "remote:openai"},
      {.name = "all matchers must hold",
       .setup = rules({with(kHaikuLocal, [](auto& r) { r.profile = "private"; })}),
       .model = "claude-haiku-4-5",
       .first = "remote:catch_all"},
      // Order and actions.
      {.name = "first match wins",
       .setup = rules({with(rule("remote"), [](auto& r) { r.model = "gpt-*"; r.upstream = "team"; }),
                       with(rule("local"), [](auto& r) { r.model = "gpt-4o"; })}),
       .first = "remote:team",
       .rule = 0},
      {.name = "a later rule decides when the first does not match",
       .setup = rules({kHaikuLocal, with(rule("remote"), [](auto& r) { r.model = "gpt-*"; r.upstream = "team"; })}),
       .first = "remote:team",
       .rule = 1},
      {.name = "remote rename resolves and sends the new name",
       .setup = rules({with(rule("remote"), [](auto& r) { r.model = "gpt-*-mini"; r.rename = "gpt-5.5-mini"; })}),
       .model = "gpt-4.1-mini",
       .first = "remote:openai",
       .sent_model = "gpt-5.5-mini",
       .rule = 0},
      {.name = "local rename",
       .setup = rules({with(rule("local"), [](auto& r) { r.model = "gpt-5.5-mini"; r.rename = "qwen3-coder"; })}),
       .model = "gpt-5.5-mini",
       .first = "local:default",
       .sent_model = "qwen3-coder",
       .fallback = "remote:openai",
       .rule = 0},
      {.name = "classify ends the rules and routes as before",
       .setup = rules({with(rule("classify"), [](auto& r) { r.model = "gpt-*"; }), with(rule("local"), [](auto&) {})}),
       .first = "remote:openai",
       .rule = 0},
      {.name = "classify still fast-routes",
       .setup = rules({rule("classify"), rule("local")}),
       .intent = Intent::Shell,
       .confidence = 0.8F,
       .first = "local:default",
       .sent_model = "local-7b",
       .fallback = "remote:openai",
       .rule = 0},
      {.name = "rules come before the bypass header",
       .setup = rules({with(rule("local"), [](auto& r) { r.fallback = false; })}),
       .bypass = true,
       .first = "local:default",
       .sent_model = "local-7b",
       .rule = 0},
      {.name = "local rule, nothing fits: remote",
       .setup = rules({rule("local")}),
       .message_size = 5'000,
       .first = "remote:openai",
       .rule = 0},
      {.name = "local rule without fallback, nothing fits: 413",
       .setup = rules({with(rule("local"), [](auto& r) { r.fallback = false; })}),
       .message_size = 5'000,
       .first = "refused:413",
       .rule = 0},
      {.name = "a request no rule matches is routed as before",
       .setup = rules({kHaikuLocal}),
       .intent = Intent::Shell,
       .confidence = 0.8F,
       .first = "local:default",
       .sent_model = "local-7b",
       .fallback = "remote:openai"},
      // The carried routing keys.
      {.name = "local-only intent stays home without fallback",
       .setup = [](config::Config& c) { c.routing.local_only_intents = {"DEBUG"}; },
       .confidence = 0.8F,
       .first = "local:default",
       .sent_model = "local-7b"},
      {.name = "local-only intent below the threshold",
       .setup = [](config::Config& c) { c.routing.local_only_intents = {"DEBUG"}; },
       .first = "remote:openai"},
      {.name = "local-only intent that does not fit is refused",
       .setup = [](config::Config& c) { c.routing.local_only_intents = {"DEBUG"}; },
       .confidence = 0.8F,
       .message_size = 5'000,
       .first = "refused:413"},
      {.name = "local-only intent is not bypassed",
       .setup = [](config::Config& c) { c.routing.local_only_intents = {"debug"}; },
       .bypass = true,
       .confidence = 0.8F,
       .first = "local:default",
       .sent_model = "local-7b"},
      {.name = "remote-only intent is never fast-routed",
       .setup = [](config::Config& c) { c.routing.remote_only_intents = {"SHELL"}; },
       .intent = Intent::Shell,
       .confidence = 0.8F,
       .first = "remote:openai"},
      {.name = "uncertain stays remote by default",
       .setup = [](config::Config& c) { c.routing.fast_local_intents = {"DEBUG"}; },
       .confidence = 0.75F,
       .first = "remote:openai"},
      {.name = "uncertain goes local when told not to fall back to remote",
       .setup =
           [](config::Config& c) {
             // Replaces the list, so Debug becomes an intent for fast routing. The row before sets
             // only this and still expects remote, because 0.75 is not confident enough.
             c.routing.fast_local_intents = {"DEBUG"};
             // This flag alone turns that result to local. The remote side stays on as the
             // fallback.
             c.routing.uncertain_fallback_to_remote = false;
           },
       .confidence = 0.75F,
       .first = "local:default",
       .sent_model = "local-7b",
       .fallback = "remote:openai"},
      // The pool.
      {.name = "least busy: the idle server",
       .setup = two_servers,
       .intent = Intent::Shell,
       .confidence = 0.8F,
       .loads = {{.in_flight = 1}, {.in_flight = 0}},
       .first = "local:b",
       .sent_model = "qwen-b",
       .fallback = "remote:openai"},
      {.name = "equals: the first in the list",
       .setup = two_servers,
       .intent = Intent::Shell,
       .confidence = 0.8F,
       .first = "local:a",
       .sent_model = "qwen-a",
       .fallback = "remote:openai"},
      {.name = "least busy relative to what each takes",
       .setup = [](config::Config& c) { c.local_servers = {server("a", "qa", 4), server("b", "qb", 2)}; },
       .intent = Intent::Shell,
       .confidence = 0.8F,
       .loads = {{.in_flight = 1}, {.in_flight = 1}},
       .first = "local:a",
       .sent_model = "qa",
       .fallback = "remote:openai"},
      {.name = "all busy: fast routing goes remote at once",
       .setup = two_servers,
       .intent = Intent::Shell,
       .confidence = 0.8F,
       .loads = {{.in_flight = 1}, {.in_flight = 1}},
       .first = "remote:openai",
       .local_busy = true},
      {.name = "all busy: a local rule waits",
       .setup = rules({rule("local")}, two_servers),
       .loads = {{.in_flight = 1}, {.in_flight = 1}},
       .first = "wait",
       .rule = 0},
      {.name = "all busy: a named local model waits",
       .setup = two_servers,
       .model = "qwen-b",
       .loads = {{.in_flight = 0}, {.in_flight = 1}},
       .first = "wait"},
      {.name = "a named local model goes to its server as sent",
       .setup = two_servers,
       .model = "qwen-b",
       .loads = {{.in_flight = 0}, {.in_flight = 0}},
       .first = "local:b"},
      {.name = "a server backing off is skipped",
       .setup = two_servers,
       .intent = Intent::Shell,
       .confidence = 0.8F,
       .loads = {{.backing_off = true, .retry_after_secs = 2}, {.in_flight = 0}},
       .first = "local:b",
       .sent_model = "qwen-b",
       .fallback = "remote:openai"},
      {.name = "every server backing off: fast routing goes remote, not busy",
       .setup = two_servers,
       .intent = Intent::Shell,
       .confidence = 0.8F,
       .loads = {{.backing_off = true, .retry_after_secs = 2}, {.backing_off = true, .retry_after_secs = 4}},
       .first = "remote:openai"},
      {.name = "every server backing off: a local rule without fallback is refused",
       .setup = rules({with(rule("local"), [](auto& r) { r.fallback = false; })}, two_servers),
       .loads = {{.backing_off = true, .retry_after_secs = 2}, {.backing_off = true, .retry_after_secs = 4}},
       .first = "refused:503",
       .rule = 0},
      {.name = "a rule's server",
       .setup = rules({with(rule("local"), [](auto& r) { r.server = "b"; })}, two_servers),
       .first = "local:b",
       .sent_model = "qwen-b",
       .fallback = "remote:openai",
       .rule = 0},
      {.name = "the conversation is cut to the chosen server's budget",
       .setup = rules({with(rule("local"), [](auto& r) { r.fallback = false; })}, two_servers),
       .message_size = 5'000,
       .loads = {{.in_flight = 1}, {.in_flight = 0}},
       .first = "local:b",
       .sent_model = "qwen-b",
       .rule = 0},
      {.name = "servers without the request's dialect are passed over",
       .setup = two_servers,
       .protocol = config::Protocol::messages,
       .intent = Intent::Shell,
       .confidence = 0.8F,
       .first = "remote:catch_all"},
  };
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique. Two rows whose names differ just in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Table, RulesPlan, ::testing::ValuesIn(rule_cases()), [](const auto& info) {
  std::string name;
  // "least busy: the idle server" becomes "least_busy__the_idle_server". The cast is needed
  // because std::isalnum is undefined for negative char values.
  for (const char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// Rules that match nothing leave every plan as it was without them.
TEST(RulesPlan, RulesThatDoNotMatchChangeNoPlan) {
  config::Config plain = base_config();
  // Copied before any rule is added, so the two configurations differ in their rules and nothing
  // else.
  config::Config ruled = plain;
  // Even numbers give remote rules and odd ones local, so a false match in either direction would
  // show.
  for (int i = 0; i < 10; ++i) {
    ruled.routing.rules.push_back(
        with(rule(i % 2 ? "local" : "remote"), [&](auto& r) { r.model = "no-such-model-" + std::to_string(i); }));
  }
  // One model an upstream lists, one the local server has, and one that nobody knows. With three
  // intents and two stream settings this makes 18 comparisons.
  for (const std::string model : {"gpt-4o", "local-7b", "mystery"}) {
    for (const Intent intent : {Intent::Shell, Intent::Debug, Intent::Meta}) {
      for (const bool stream : {false, true}) {
        const RoutingView view{.model = model,
                               .stream = stream,
                               .classification = {intent, 0.8F, {}},
                               .conversation = one_user_turn(100)};
        // Whole plans are compared, not just their targets. The message names the model and the
        // stream flag, but not the intent.
        EXPECT_EQ(plan_route(ruled, view), plan_route(plain, view)) << model << " " << stream;
      }
    }
  }
}

// A Responses request is read as chat exactly when its plan would send it to
// a local server that only speaks chat: a rule, a named model, fast routing
// or a request that must stay on the machine can each lead there.
struct ChatReadingCase {
  std::string name;
  // Has no default, unlike in RuleCase: each row must give one, because the test calls it
  // unchecked.
  std::function<void(config::Config&)> setup;
  // No upstream lists this name, so a request that stays remote ends at the catch-all.
  std::string model = "gpt-x";
  Intent intent = Intent::Debug;  // not fast-routed
  std::optional<std::string> route_header;
  // Chooses the planner: local_only_plan when true, plan_route otherwise.
  bool local_only = false;
  // whether the plan asks, and where it goes once the request reads as chat
  bool wanted = false;
  std::string first_when_read;
  // Follows wanted in each row: the body is translated where the chosen server speaks only chat,
  // and goes out as it is to b or to the remote side.
  bool translated = false;
};

std::ostream& operator<<(std::ostream& out, const ChatReadingCase& c) { return out << c.name; }

// a speaks chat only; b speaks Responses itself.
void chat_only_and_native(config::Config& config) {
  // a comes first, so with idle servers fast routing picks the one that needs the translation.
  config.local_servers = {server("a", "qwen-a", 1), server("b", "qwen-b", 1)};
  config.local_servers[1].responses_endpoint = "http://127.0.0.1:9/b/responses";
}

class ChatReadingPlan : public ::testing::TestWithParam<ChatReadingCase> {};

// Asks the question first, then marks the request as read and plans it, the order in which the two
// functions depend on each other. The pair must agree: a yes has to lead to a translated local
// attempt, a no to an untranslated one.
TEST_P(ChatReadingPlan, ReadsAsChatOnlyWhenTheChosenServerSpeaksOnlyChat) {
  const ChatReadingCase& c = GetParam();
  config::Config config = base_config();
  c.setup(config);
  // Not const, because reads_as_chat is switched on between the two steps. The confidence is fixed
  // at 0.8, which leaves the intent alone to decide about fast routing.
  RoutingView view{.model = c.model,
                   .classification = {c.intent, 0.8F, {}},
                   .conversation = one_user_turn(100),
                   .protocol = config::Protocol::responses};
  const HeaderLookup header = [&](std::string_view name) -> std::optional<std::string_view> {
    if (text::equals_ignoring_ascii_case(name, "x-keelgard-route") && c.route_header) return *c.route_header;
    return std::nullopt;
  };
  EXPECT_EQ(wants_chat_reading(config, view, c.local_only, header), c.wanted);

  // Only the flag changes. Model, size and intent stay the same, so any difference in the answer
  // comes from the flag.
  view.reads_as_chat = true;
  EXPECT_FALSE(wants_chat_reading(config, view, c.local_only, header)) << "a request already read is not read again";
  const auto servers = config.local_server_list();
  // local_only_plan may return nothing, and an empty Plan then takes its place. The other branch
  // passes no loads, so both servers count as idle.
  const Plan plan = c.local_only ? local_only_plan(config, view, header).value_or(Plan{})
                                 : plan_route(config, view, LocalServers{servers, {}}, header);
  EXPECT_EQ(where(plan.first, config), c.first_when_read);
  EXPECT_EQ(plan.first.body.translated_to_chat, c.translated);
}

// A local rule for requests whose routing header has this value.
config::RoutingRule local_by_header(std::string value) {
  // The reference to value is fine because with() applies the change before this function returns.
  return with(rule("local"), [&](auto& r) { r.header = config::RuleHeader{"x-keelgard-route", value}; });
}

// Rows mostly come in pairs that differ in one thing: the rule's server, the header's value or the
// intent. The names are handed to GoogleTest unchanged, so they must be plain letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, ChatReadingPlan,
    ::testing::Values(
        ChatReadingCase{.name = "LocalRuleToAChatOnlyServer",
                        .setup = rules({with(rule("local"), [](auto& r) { r.server = "a"; })}, chat_only_and_native),
                        .wanted = true,
                        .first_when_read = "local:a",
                        .translated = true},
        ChatReadingCase{.name = "LocalRuleToANativeServer",
                        .setup = rules({with(rule("local"), [](auto& r) { r.server = "b"; })}, chat_only_and_native),
                        .first_when_read = "local:b"},
        ChatReadingCase{.name = "RemoteRule",
                        .setup = rules({rule("remote")}, chat_only_and_native),
                        .first_when_read = "remote:catch_all"},
        ChatReadingCase{.name = "HeaderRuleThatMatches",
                        .setup = rules({local_by_header("local")}, chat_only_and_native),
                        .route_header = "local",
                        .wanted = true,
                        .first_when_read = "local:a",
                        .translated = true},
        ChatReadingCase{.name = "HeaderRuleThatDoesNotMatch",
                        .setup = rules({local_by_header("local")}, chat_only_and_native),
                        .route_header = "remote",
                        .first_when_read = "remote:catch_all"},
        ChatReadingCase{.name = "NamedModelOfAChatOnlyServer",
                        .setup = chat_only_and_native,
                        .model = "qwen-a",
                        .wanted = true,
                        .first_when_read = "local:a",
                        .translated = true},
        ChatReadingCase{.name = "FastRoutedOverAPoolWithAChatOnlyServer",
                        .setup = chat_only_and_native,
                        .intent = Intent::Shell,
                        .wanted = true,
                        .first_when_read = "local:a",
                        .translated = true},
        ChatReadingCase{.name = "NotFastRoutedAndNoRule",
                        .setup = chat_only_and_native,
                        .first_when_read = "remote:catch_all"},
        ChatReadingCase{.name = "MustStayOnTheMachine",
                        .setup = chat_only_and_native,
                        .local_only = true,
                        .wanted = true,
                        .first_when_read = "local:a",
                        .translated = true},
        ChatReadingCase{.name = "EveryServerSpeaksResponses",
                        .setup =
                            [](config::Config& c) {
                              // Has to come first: it assigns the whole server list, so an
                              // endpoint set earlier would be lost.
                              chat_only_and_native(c);
                              // Now a speaks Responses too. The fast-routed request still goes to
                              // a, but no longer needs to be read as chat.
                              c.local_servers[0].responses_endpoint = "http://127.0.0.1:9/a/responses";
                            },
                        .intent = Intent::Shell,
                        .first_when_read = "local:a"}),
    [](const auto& info) { return info.param.name; });

// The position passed in, 3, is ignored for a rule with a name and becomes the text "3" for one
// without.
TEST(RulesPlan, RuleKeyIsTheNameOrThePlace) {
  EXPECT_EQ(rule_key(kHaikuLocal, 3), "haiku");
  EXPECT_EQ(rule_key(rule("local"), 3), "3");
}

}  // namespace
}  // namespace keelgard::routing
