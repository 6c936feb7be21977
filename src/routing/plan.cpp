#include "routing/plan.hpp"

#include <algorithm>

#include "intent/fast_local_eligibility.hpp"
#include "routing/rules.hpp"

namespace keelgard::routing {
namespace {

std::optional<std::string_view> client_key_of(const RoutingView& view) {
  if (!view.client_key) return std::nullopt;
  return *view.client_key;
}

Attempt remote_attempt(AttemptKind kind, const config::Config& config, const RoutingView& view,
                       const std::string& label) {
  return Attempt{.kind = kind,
                 .target = config.resolve_upstream(view.protocol, label, client_key_of(view)),
                 .body = {},
                 .log_model = label,
                 .count_model = label,
                 .falls_back = {}};
}

// Where a local server takes a request: its endpoint for the request's wire
// format, or its chat endpoint for a request that translates to chat.
struct LocalTarget {
  std::string_view url;
  bool translated_to_chat = false;
};

// Whether the request reads as chat, noting that the plan asked: only a
// plan that asks depends on it, and only for such a plan is the whole
// request worth reading as chat (wants_chat_reading).
class ChatReading {
 public:
  explicit ChatReading(const RoutingView& view) : reads_as_chat_(view.reads_as_chat) {}
  bool operator()() {
    asked_ = true;
    return reads_as_chat_;
  }
  bool asked() const { return asked_; }

 private:
  bool reads_as_chat_;
  bool asked_ = false;
};

std::optional<LocalTarget> local_target(const config::LocalServerConfig& server, const RoutingView& view,
                                        ChatReading& reads_as_chat) {
  if (view.remote_state) return std::nullopt;
  if (const auto endpoint = server.endpoint_for(view.protocol)) return LocalTarget{*endpoint};
  if (reads_as_chat()) return LocalTarget{server.endpoint, true};
  return std::nullopt;
}

// Why a request asks for a local server, which says what happens when none
// can take it.
enum class LocalMode {
  fast,         // our classifier chose local: anything else goes remote
  rule,         // a `local` rule
  named_model,  // the client named a local server's model
  local_only,   // its intent must stay on the machine
};

struct LocalAsk {
  LocalMode mode = LocalMode::fast;
  bool may_go_remote = true;
  std::optional<std::string_view> server;  // only the server of this name
  std::optional<std::string_view> model;   // only servers of this model
  std::optional<std::string_view> rename;  // the model name sent
};

enum class ChoiceResult { chosen, none_serves, busy, backing_off };

struct ServerChoice {
  ChoiceResult result = ChoiceResult::none_serves;
  std::size_t index = 0;
  LocalTarget target;
  std::uint64_t retry_after_secs = 0;
};

// Fewer requests in flight relative to what it takes, without division.
bool less_busy(const LocalServerLoad& a, std::uint64_t a_max, const LocalServerLoad& b, std::uint64_t b_max) {
  return static_cast<unsigned __int128>(a.in_flight) * b_max < static_cast<unsigned __int128>(b.in_flight) * a_max;
}

// The least busy server that may take the request, the first in the list
// among equals; servers backing off and full ones are passed over.
ServerChoice choose_server(const LocalServers& local, const RoutingView& view, const LocalAsk& ask,
                           ChatReading& reads_as_chat) {
  ServerChoice choice;
  bool any_busy = false;
  std::optional<std::uint64_t> soonest_probe;
  const LocalServerLoad idle;
  for (std::size_t i = 0; i < local.servers.size(); ++i) {
    const config::LocalServerConfig& server = local.servers[i];
    if (ask.server && server.name != *ask.server) continue;
    if (ask.model && server.model != *ask.model) continue;
    const auto target = local_target(server, view, reads_as_chat);
    if (!target) continue;
    const LocalServerLoad& load = i < local.loads.size() ? local.loads[i] : idle;
    if (load.backing_off) {
      soonest_probe = std::min(soonest_probe.value_or(load.retry_after_secs), load.retry_after_secs);
      continue;
    }
    if (load.in_flight >= server.max_in_flight) {
      any_busy = true;
      continue;
    }
    if (choice.result == ChoiceResult::chosen) {
      const std::size_t best = choice.index;
      const LocalServerLoad& best_load = best < local.loads.size() ? local.loads[best] : idle;
      if (!less_busy(load, server.max_in_flight, best_load, local.servers[best].max_in_flight)) continue;
    }
    choice = ServerChoice{ChoiceResult::chosen, i, *target, 0};
  }
  if (choice.result == ChoiceResult::chosen) return choice;
  if (any_busy) return ServerChoice{ChoiceResult::busy};
  if (soonest_probe) return ServerChoice{ChoiceResult::backing_off, 0, {}, *soonest_probe};
  return choice;
}

// The client named the local model: it gets whatever the local model answers,
// and never the remote side.
Attempt explicit_local_attempt(const LocalTarget& target, std::size_t server, const std::string& label) {
  return Attempt{.kind = AttemptKind::local,
                 .target = LocalEndpoint{std::string(target.url), server},
                 .body = BodyOverrides{.translated_to_chat = target.translated_to_chat},
                 .log_model = label,
                 .count_model = label,
                 .falls_back = {}};
}

// We chose the local model: the request goes there cut to the local budget and
// under the local model's name, and what the local model cannot serve goes to
// the remote side as the client sent it. A streamed attempt is logged under
// the client's model and counted under the local one; a whole one both under
// the local model. A stream passed on as it comes has reached the client by
// the time it proves unreadable; a translated one is read up to its first
// event before the client gets anything, so it can still go remote.
Attempt chosen_local_attempt(const std::string& local_model, const LocalTarget& target, std::size_t server,
                             const RoutingView& view, const std::string& label, std::vector<std::size_t> kept,
                             bool may_go_remote) {
  FallbackRule falls_back;
  if (may_go_remote) {
    falls_back = FallbackRule{.on_send_failure = true,
                              .on_read_failure = !view.stream || target.translated_to_chat,
                              .on_context_overflow = true};
  }
  return Attempt{.kind = AttemptKind::local,
                 .target = LocalEndpoint{std::string(target.url), server},
                 .body = BodyOverrides{.model = local_model,
                                       .kept = std::move(kept),
                                       .translated_to_chat = target.translated_to_chat},
                 .log_model = view.stream ? label : local_model,
                 .count_model = local_model,
                 .falls_back = falls_back};
}

bool holds_only_system_items(std::span<const intent::SizedMessage> conversation, std::span<const std::size_t> kept) {
  return std::all_of(kept.begin(), kept.end(),
                     [&](std::size_t i) { return conversation[i].role == types::MessageRole::System; });
}

// The conversation items that fit a local server's budget. Chat sends system
// messages alone when nothing else fits. A coding assistant's turn is its
// user's request: instructions without it are no turn at all, so in the other
// formats that conversation does not fit.
std::vector<std::size_t> kept_for(std::size_t max_context, const RoutingView& view) {
  auto kept = intent::kept_for_local(view.conversation, intent::local_budget(max_context), view.pinned_size);
  if (view.protocol != config::Protocol::chat && holds_only_system_items(view.conversation, kept)) kept.clear();
  return kept;
}

Plan refused(Plan plan, unsigned status, std::string message, std::optional<std::uint64_t> retry_after = {}) {
  plan.refusal = Refusal{status, std::move(message), retry_after};
  return plan;
}

// The request asks for a local server; `remote` is where it goes when it may
// go remote instead.
Plan plan_local(const RoutingView& view, const LocalServers& local, const LocalAsk& ask, const ServerChoice& choice,
                Plan remote) {
  const std::string label(view.model);
  switch (choice.result) {
    case ChoiceResult::none_serves:
      if (ask.may_go_remote) return remote;
      return refused(std::move(remote), 503, "No local server serves this request");
    case ChoiceResult::backing_off:
      if (ask.may_go_remote) return remote;
      return refused(std::move(remote), 503, "Every local server for this request is unreachable; retry later",
                     std::max<std::uint64_t>(choice.retry_after_secs, 1));
    case ChoiceResult::busy:
      if (ask.mode == LocalMode::fast) {
        remote.local_busy = true;
        return remote;
      }
      remote.wait_for_local = true;
      return remote;
    case ChoiceResult::chosen: break;
  }

  const config::LocalServerConfig& server = local.servers[choice.index];
  if (ask.mode == LocalMode::named_model) {
    remote.first = explicit_local_attempt(choice.target, choice.index, label);
    remote.fallback.reset();
    return remote;
  }
  auto kept = kept_for(server.max_context, view);
  if (ask.mode == LocalMode::fast) {
    remote.fast_routing = FastRouting{types::intent_label(view.classification.intent), view.classification.confidence,
                                      kept.size(), view.conversation.size()};
  }
  if (kept.empty()) {
    if (ask.may_go_remote) return remote;
    return refused(std::move(remote), 413, "The conversation does not fit the local model's context");
  }
  const std::string local_model(ask.rename.value_or(server.model));
  Attempt attempt = chosen_local_attempt(local_model, choice.target, choice.index, view, label, std::move(kept),
                                         ask.may_go_remote);
  if (ask.may_go_remote) {
    // A streamed fallback was counted with the local attempt; a whole one is
    // counted as any remote request.
    remote.first.kind = view.stream ? AttemptKind::fallback : AttemptKind::remote;
    remote.fallback = std::move(remote.first);
  }
  remote.first = std::move(attempt);
  return remote;
}

Plan rule_remote_plan(const config::Config& config, const RoutingView& view, const config::RoutingRule& rule) {
  const std::string label(view.model);
  const std::string sent = rule.rename.value_or(label);
  std::optional<config::UpstreamSelection> named;
  if (rule.upstream) named = config.upstream_named(view.protocol, *rule.upstream);
  if (!named) named = config.resolve_upstream(view.protocol, sent, client_key_of(view));
  Attempt attempt{.kind = AttemptKind::remote,
                  .target = std::move(*named),
                  .body = {},
                  .log_model = label,
                  .count_model = sent,
                  .falls_back = {}};
  if (rule.rename) attempt.body.model = sent;
  return Plan{std::move(attempt), {}, {}};
}

// The intent must stay on the machine: listed, with at least the threshold.
bool local_only(const config::RoutingConfig& routing, const types::IntentClassification& classification) {
  return intent_listed(routing.local_only_intents, classification.intent) &&
         classification.confidence >= routing.confidence_threshold;
}

// Eligible as today; with `uncertain_fallback_to_remote` off, an intent of
// the list below the threshold too; never an intent that must go remote.
bool fast_routed(const config::RoutingConfig& routing, const types::IntentClassification& classification) {
  if (intent_listed(routing.remote_only_intents, classification.intent)) return false;
  if (intent::fast_local_eligible(classification, routing)) return true;
  return !routing.uncertain_fallback_to_remote && intent_listed(routing.fast_local_intents, classification.intent);
}

// Routing without a rule that decided: as the classifier and the model name
// say.
Plan plan_classified(const config::Config& config, const RoutingView& view, const LocalServers& local,
                     ChatReading& reads_as_chat) {
  const std::string label(view.model);
  Plan remote{remote_attempt(AttemptKind::remote, config, view, label), {}, {}};
  if (local_only(config.routing, view.classification)) {
    const LocalAsk ask{.mode = LocalMode::local_only, .may_go_remote = false};
    return plan_local(view, local, ask, choose_server(local, view, ask, reads_as_chat), std::move(remote));
  }
  if (!view.stream && view.bypass) return Plan{remote_attempt(AttemptKind::bypass, config, view, label), {}, {}};

  const bool names_local_model =
      std::any_of(local.servers.begin(), local.servers.end(),
                  [&](const config::LocalServerConfig& server) { return server.model == view.model; });
  if (names_local_model) {
    const LocalAsk ask{.mode = LocalMode::named_model, .may_go_remote = false, .model = view.model};
    const ServerChoice choice = choose_server(local, view, ask, reads_as_chat);
    // When no server of that model speaks the request's format, it is routed
    // as any other model.
    if (choice.result != ChoiceResult::none_serves) return plan_local(view, local, ask, choice, std::move(remote));
  }

  if (!fast_routed(config.routing, view.classification)) return remote;
  const LocalAsk ask{.mode = LocalMode::fast};
  return plan_local(view, local, ask, choose_server(local, view, ask, reads_as_chat), std::move(remote));
}

// Every local server speaks the request's format itself: no plan then
// depends on whether it reads as chat.
bool every_server_speaks(const config::Config& config, config::Protocol protocol) {
  if (config.local_servers.empty()) return config.llm.endpoint_for(protocol).has_value();
  return std::all_of(config.local_servers.begin(), config.local_servers.end(), [&](const auto& server) {
    return server.endpoint_for(protocol).has_value();
  });
}

Plan plan_with(const config::Config& config, const RoutingView& view, const LocalServers& local,
               const HeaderLookup& header, ChatReading& reads_as_chat) {
  const auto& rules = config.routing.rules;
  const auto rule_index =
      rules.empty() ? std::nullopt : first_matching_rule(rules, view, config.profile_for(client_key_of(view)), header);
  if (!rule_index) return plan_classified(config, view, local, reads_as_chat);

  const config::RoutingRule& rule = rules[*rule_index];
  Plan plan;
  if (rule.route == "remote") {
    plan = rule_remote_plan(config, view, rule);
  } else if (rule.route == "local") {
    const std::string label(view.model);
    const LocalAsk ask{.mode = LocalMode::rule,
                       .may_go_remote = rule.fallback.value_or(true),
                       .server = rule.server,
                       .rename = rule.rename};
    plan = plan_local(view, local, ask, choose_server(local, view, ask, reads_as_chat),
                      Plan{remote_attempt(AttemptKind::remote, config, view, label), {}, {}});
  } else {
    plan = plan_classified(config, view, local, reads_as_chat);
  }
  plan.rule = rule_index;
  return plan;
}

std::optional<Plan> local_only_plan_with(const config::Config& config, const RoutingView& view,
                                         const HeaderLookup& header, ChatReading& reads_as_chat) {
  const auto servers = config.local_server_list();
  const LocalServers local_servers{servers, {}};
  Plan plan = plan_with(config, view, local_servers, header, reads_as_chat);
  if (plan.first.is_local() && !plan.refusal && !plan.wait_for_local) {
    plan.fallback.reset();
    plan.first.falls_back = {};
    return plan;
  }
  const LocalAsk ask{.mode = LocalMode::local_only, .may_go_remote = false};
  Plan local = plan_local(view, local_servers, ask, choose_server(local_servers, view, ask, reads_as_chat), Plan{});
  if (!local.first.is_local() || local.refusal) return std::nullopt;
  return Plan{std::move(local.first), {}, {}};
}

}  // namespace

bool FallbackRule::covers(Failure failure) const {
  switch (failure) {
    case Failure::send: return on_send_failure;
    case Failure::read: return on_read_failure;
    case Failure::context_overflow: return on_context_overflow;
  }
  return false;
}

Plan plan_route(const config::Config& config, const RoutingView& view) {
  const auto servers = config.local_server_list();
  return plan_route(config, view, LocalServers{servers, {}});
}

Plan plan_route(const config::Config& config, const RoutingView& view, const LocalServers& local,
                const HeaderLookup& header) {
  ChatReading reads_as_chat(view);
  return plan_with(config, view, local, header, reads_as_chat);
}

bool wants_chat_reading(const config::Config& config, const RoutingView& view, bool local_only,
                        const HeaderLookup& header) {
  if (view.reads_as_chat || view.remote_state || every_server_speaks(config, view.protocol)) return false;
  // The plan asks whether the request reads as chat exactly when a local
  // server that would take it only speaks chat; the servers' loads never
  // change which servers it looks at.
  ChatReading reads_as_chat(view);
  if (local_only) {
    local_only_plan_with(config, view, header, reads_as_chat);
  } else {
    const auto servers = config.local_server_list();
    plan_with(config, view, LocalServers{servers, {}}, header, reads_as_chat);
  }
  return reads_as_chat.asked();
}

std::optional<Plan> local_only_plan(const config::Config& config, const RoutingView& view,
                                    const HeaderLookup& header) {
  ChatReading reads_as_chat(view);
  return local_only_plan_with(config, view, header, reads_as_chat);
}

}  // namespace keelgard::routing
