#include "routing/plan.hpp"

#include "intent/fast_local_eligibility.hpp"

namespace keelgard::routing {
namespace {

Attempt remote_attempt(AttemptKind kind, const config::Config& config, const RoutingView& view,
                       const std::string& label) {
  return Attempt{.kind = kind,
                 .target = config.resolve_upstream(view.protocol, label, view.client_key),
                 .body = {},
                 .log_model = label,
                 .count_model = label,
                 .falls_back = {}};
}

// The local server's endpoint for the request's wire format, if it has one.
std::optional<std::string_view> local_endpoint(const config::Config& config, config::Protocol protocol) {
  switch (protocol) {
    case config::Protocol::chat: return config.llm.endpoint;
    case config::Protocol::messages:
      if (config.llm.messages_endpoint) return *config.llm.messages_endpoint;
      return std::nullopt;
    case config::Protocol::responses: break;
  }
  return std::nullopt;
}

// The client named the local model: it gets whatever the local model answers,
// and never the remote side.
Attempt explicit_local_attempt(std::string_view endpoint, const std::string& label) {
  return Attempt{.kind = AttemptKind::local,
                 .target = LocalEndpoint{std::string(endpoint)},
                 .body = {},
                 .log_model = label,
                 .count_model = label,
                 .falls_back = {}};
}

// We chose the local model: the request goes there cut to the local budget and
// under the local model's name, and what the local model cannot serve goes to
// the remote side as the client sent it. A streamed attempt is logged under
// the client's model and counted under the local one; a whole one both under
// the local model.
Attempt fast_local_attempt(const config::Config& config, std::string_view endpoint, const RoutingView& view,
                           const std::string& label, std::vector<std::size_t> kept) {
  const std::string& local_model = config.llm.model;
  return Attempt{.kind = AttemptKind::local,
                 .target = LocalEndpoint{std::string(endpoint)},
                 .body = BodyOverrides{.model = local_model, .kept = std::move(kept)},
                 .log_model = view.stream ? label : local_model,
                 .count_model = local_model,
                 .falls_back = FallbackRule{.on_send_failure = true,
                                            .on_read_failure = !view.stream,
                                            .on_context_overflow = true}};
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
  const std::string label = intent::modified_model_name(view.model);
  if (!view.stream && view.bypass) return Plan{remote_attempt(AttemptKind::bypass, config, view, label), {}, {}};
  const auto endpoint = local_endpoint(config, view.protocol);
  if (endpoint && view.model == config.llm.model) return Plan{explicit_local_attempt(*endpoint, label), {}, {}};

  Plan plan{remote_attempt(AttemptKind::remote, config, view, label), {}, {}};
  if (!endpoint || !intent::fast_local_eligible(view.classification, config.routing)) return plan;

  auto kept = intent::kept_for_local(view.conversation, intent::local_budget(config.llm.max_context),
                                     view.pinned_size);
  plan.fast_routing = FastRouting{types::intent_label(view.classification.intent), view.classification.confidence,
                                  kept.size(), view.conversation.size()};
  if (kept.empty()) return plan;

  // A streamed fallback was counted with the local attempt; a whole one is
  // counted as any remote request.
  plan.first.kind = view.stream ? AttemptKind::fallback : AttemptKind::remote;
  plan.fallback = std::move(plan.first);
  plan.first = fast_local_attempt(config, *endpoint, view, label, std::move(kept));
  return plan;
}

}  // namespace keelgard::routing
