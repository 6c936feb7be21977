#include "routing/plan.hpp"

#include <algorithm>

#include "intent/fast_local_eligibility.hpp"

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

// Where the local server takes a request: its endpoint for the request's
// wire format, or its chat endpoint for a request that translates to chat.
struct LocalTarget {
  std::string_view url;
  bool translated_to_chat = false;
};

std::optional<LocalTarget> local_target(const config::Config& config, const RoutingView& view) {
  if (view.remote_state) return std::nullopt;
  if (const auto endpoint = config.llm.endpoint_for(view.protocol)) return LocalTarget{*endpoint};
  if (view.reads_as_chat) return LocalTarget{config.llm.endpoint, true};
  return std::nullopt;
}

// The client named the local model: it gets whatever the local model answers,
// and never the remote side.
Attempt explicit_local_attempt(const LocalTarget& target, const std::string& label) {
  return Attempt{.kind = AttemptKind::local,
                 .target = LocalEndpoint{std::string(target.url)},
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
Attempt fast_local_attempt(const config::Config& config, const LocalTarget& target, const RoutingView& view,
                           const std::string& label, std::vector<std::size_t> kept) {
  const std::string& local_model = config.llm.model;
  return Attempt{.kind = AttemptKind::local,
                 .target = LocalEndpoint{std::string(target.url)},
                 .body = BodyOverrides{.model = local_model,
                                       .kept = std::move(kept),
                                       .translated_to_chat = target.translated_to_chat},
                 .log_model = view.stream ? label : local_model,
                 .count_model = local_model,
                 .falls_back = FallbackRule{.on_send_failure = true,
                                            .on_read_failure = !view.stream || target.translated_to_chat,
                                            .on_context_overflow = true}};
}

bool holds_only_system_items(std::span<const intent::SizedMessage> conversation, std::span<const std::size_t> kept) {
  return std::all_of(kept.begin(), kept.end(),
                     [&](std::size_t i) { return conversation[i].role == types::MessageRole::System; });
}

// The conversation items that fit the local budget. Chat sends system
// messages alone when nothing else fits. A coding assistant's turn is its
// user's request: instructions without it are no turn at all, so in the other
// formats that conversation does not fit.
std::vector<std::size_t> kept_for(const config::Config& config, const RoutingView& view) {
  auto kept = intent::kept_for_local(view.conversation, intent::local_budget(config.llm.max_context),
                                     view.pinned_size);
  if (view.protocol != config::Protocol::chat && holds_only_system_items(view.conversation, kept)) kept.clear();
  return kept;
}

// A whole answer the client asked to bypass local routing for goes straight
// to the remote side.
bool bypasses(const RoutingView& view) { return !view.stream && view.bypass; }

}  // namespace

bool wants_chat_reading(const config::Config& config, const RoutingView& view, bool local_only) {
  if (view.reads_as_chat || view.remote_state || config.llm.endpoint_for(view.protocol)) return false;
  if (local_only) return true;
  if (bypasses(view)) return false;
  return view.model == config.llm.model || intent::fast_local_eligible(view.classification, config.routing);
}

bool FallbackRule::covers(Failure failure) const {
  switch (failure) {
    case Failure::send: return on_send_failure;
    case Failure::read: return on_read_failure;
    case Failure::context_overflow: return on_context_overflow;
  }
  return false;
}

Plan plan_route(const config::Config& config, const RoutingView& view) {
  const std::string label(view.model);
  if (bypasses(view)) return Plan{remote_attempt(AttemptKind::bypass, config, view, label), {}, {}};
  if (view.model == config.llm.model) {
    if (const auto target = local_target(config, view)) return Plan{explicit_local_attempt(*target, label), {}, {}};
  }

  Plan plan{remote_attempt(AttemptKind::remote, config, view, label), {}, {}};
  if (!intent::fast_local_eligible(view.classification, config.routing)) return plan;
  const auto target = local_target(config, view);
  if (!target) return plan;

  auto kept = kept_for(config, view);
  plan.fast_routing = FastRouting{types::intent_label(view.classification.intent), view.classification.confidence,
                                  kept.size(), view.conversation.size()};
  if (kept.empty()) return plan;

  // A streamed fallback was counted with the local attempt; a whole one is
  // counted as any remote request.
  plan.first.kind = view.stream ? AttemptKind::fallback : AttemptKind::remote;
  plan.fallback = std::move(plan.first);
  plan.first = fast_local_attempt(config, *target, view, label, std::move(kept));
  return plan;
}

}  // namespace keelgard::routing

namespace keelgard::routing {

std::optional<Plan> local_only_plan(const config::Config& config, const RoutingView& view) {
  Plan plan = plan_route(config, view);
  if (plan.first.is_local()) {
    plan.fallback.reset();
    plan.first.falls_back = {};
    return plan;
  }
  const auto target = local_target(config, view);
  if (!target) return std::nullopt;
  auto kept = kept_for(config, view);
  if (kept.empty()) return std::nullopt;
  const std::string label(view.model);
  Attempt local = fast_local_attempt(config, *target, view, label, std::move(kept));
  local.falls_back = {};
  return Plan{std::move(local), {}, {}};
}

}  // namespace keelgard::routing
