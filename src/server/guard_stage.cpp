/*
 * Scans request bodies for secrets and turns the findings into one action for the whole request,
 * the strongest any matched rule asks for. `guard_request` may then refuse the request, swap its
 * plan for a local one or hand placeholders to the dialect, while `guard_passthrough` can only
 * refuse or log. Both do nothing without a scanner and the worker's scratch space, and both report
 * every finding once the action is settled. Findings refer to the body by offset, so the same body
 * must be used from scan to report.
 */
#include "server/guard_stage.hpp"

#include <vector>

#include "guard/fingerprint.hpp"
#include "log/log.hpp"
#include "server/worker_context.hpp"
#include "json/json_cursor.hpp"

namespace keelgard::server {
namespace {

using guard::Action;

// Where in the request `offset` lies: "messages.2" for a conversation item,
// else the top-level member ("system", "instructions"), else "request".
std::string location_of(std::string_view body, std::string_view conversation_key, std::size_t offset) {
  // Walks the body again from its start for each call, which is affordable because it happens only
  // for findings. A body that is no object, or that breaks off before the offset is reached, gives
  // "request".
  json::JsonCursor cursor(body);
  if (cursor.peek() != json::JsonCursor::Kind::Object) return "request";
  cursor.enter_object();
  std::string scratch;
  std::string_view key;
  while (!cursor.broken() && cursor.next_key(key, scratch)) {
    const std::string name(key);
    if (name == conversation_key && cursor.peek() == json::JsonCursor::Kind::Array) {
      cursor.enter_array();
      for (std::size_t index = 0; !cursor.broken() && cursor.next_element(); ++index) {
        cursor.peek();
        const std::size_t start = cursor.position();
        cursor.skip_value();
        // The range is half open: an element spanning 40 to 90 claims offsets 40 to 89. The index
        // counts from zero, so the third message is "messages.2".
        if (offset >= start && offset < cursor.position()) return name + "." + std::to_string(index);
      }
      // The offset was in no element, so the search goes on with the next member; a secret inside
      // a member's key ends up as "request".
      continue;
    }
    cursor.peek();
    const std::size_t start = cursor.position();
    cursor.skip_value();
    if (offset >= start && offset < cursor.position()) return name;
  }
  return "request";
}

struct Scanned {
  std::vector<guard::Finding> findings;
  // With no findings this stays at log.
  Action strongest = Action::log;
};

// Call only after `guarding` said yes: the scanner and the scratch space are dereferenced
// unchecked.
Scanned scan(WorkerContext& worker, std::string_view body) {
  Scanned out;
  const auto& scanner = *worker.state->guard_scanner;
  out.findings = scanner.scan(body, *worker.guard_scratch);
  for (const auto& finding : out.findings) out.strongest = guard::stronger(out.strongest, scanner.rules()[finding.rule].action);
  return out;
}

// What was done about one finding: the request's action when it was refused
// or kept local, else the finding's own rule's.
Action taken_for(Action rule_action, Action request_action) {
  // With one log rule and one block rule matched, the request is blocked and both findings are
  // reported as blocked. When the request is redacted, the log rule's finding is still reported as
  // logged.
  return request_action == Action::block || request_action == Action::local ? request_action : rule_action;
}

void report(WorkerContext& worker, std::string_view body, const Scanned& scanned, Action request_action,
            std::string_view dialect, std::string_view conversation_key) {
  const auto& rules = worker.state->guard_scanner->rules();
  // All counts go in under one lock, and the log lines, which walk the body and hash the secret,
  // are written after it is released.
  worker.stats->write([&](Stats& stats) {
    for (const auto& finding : scanned.findings) {
      const auto& rule = rules[finding.rule];
      stats.record_guard(rule.name, guard::action_name(taken_for(rule.action, request_action)));
    }
  });
  for (const auto& finding : scanned.findings) {
    const auto& rule = rules[finding.rule];
    KG_WARN(log::Target::server, "Secret found: rule={} action={} dialect={} message={} hash={}", rule.name,
            guard::action_name(taken_for(rule.action, request_action)), dialect,
            location_of(body, conversation_key, finding.offset), guard::fingerprint(finding.in(body)));
  }
}

// Names the first finding whose rule asked for `action`, never its value.
std::string refusal(WorkerContext& worker, std::string_view body, const Scanned& scanned, Action action,
                    std::string_view conversation_key, std::string_view ending) {
  const auto& rules = worker.state->guard_scanner->rules();
  // The first finding stands in when no rule asked for `action`, so `findings` must not be empty;
  // both callers return earlier in that case.
  const guard::Finding* named = &scanned.findings.front();
  for (const auto& finding : scanned.findings) {
    if (rules[finding.rule].action == action) {
      named = &finding;
      break;
    }
  }
  return "Secret detected by rule " + rules[named->rule].name + " in " +
         location_of(body, conversation_key, named->offset) + "; " + std::string(ending);
}

bool guarding(const WorkerContext& worker) { return worker.state->guard_scanner && worker.guard_scratch; }

}  // namespace

guard::ScannerSettings scanner_settings(const config::GuardConfig& config) {
  guard::ScannerSettings settings;
  // An action name that is not recognised falls back to redact here, and a rule without a
  // recognised action takes this default, so it must be settled before the rules are read.
  settings.default_action = guard::action_named(config.default_action).value_or(Action::redact);
  for (const auto& rule : config.rules) {
    const auto action = rule.action ? guard::action_named(*rule.action) : std::nullopt;
    settings.rules.push_back(guard::UserRule{rule.name, rule.pattern, action.value_or(settings.default_action)});
  }
  settings.allow = config.allow;
  return settings;
}

std::optional<std::string> guard_request(WorkerContext& worker, routing::Plan& plan, const routing::RoutingView& view,
                                         const routing::HeaderLookup& header, dialects::Dialect& dialect,
                                         std::string_view body, const GuardedRequest& request) {
  const config::Config& config = worker.state->config;
  if (!guarding(worker)) return std::nullopt;
  // A local first attempt with a fallback counts as remote bound, since the body could still leave
  // the machine when the local server fails.
  const bool remote_bound = !plan.first.is_local() || plan.fallback.has_value();
  if (!remote_bound && !config.guard.scan_local) return std::nullopt;
  const Scanned scanned = scan(worker, body);
  if (scanned.findings.empty()) return std::nullopt;

  // A request that stays on the machine is refused when a rule says so and
  // otherwise only logged: there is nothing to keep from a remote side.
  Action action = remote_bound || scanned.strongest == Action::block ? scanned.strongest : Action::log;
  std::optional<std::string> refused;
  if (action == Action::local) {
    dialect.read_as_chat_if_wanted(config, true, header);
    // On success the caller's plan is replaced, so the attempts that follow must be taken from
    // `plan` after this call and not from a copy made before.
    if (auto local = routing::local_only_plan(config, view, header)) {
      plan = std::move(*local);
    } else {
      // Without a local plan the request is refused, and `action` changes so that the report says
      // blocked. The refusal still looks for a rule that asked for local, because that rule is the
      // cause.
      action = Action::block;
      refused = refusal(worker, body, scanned, Action::local, request.conversation_key,
                        "no local server can take this request, so it was not sent");
    }
  } else if (action == Action::block) {
    refused = refusal(worker, body, scanned, Action::block, request.conversation_key, "the request was not sent");
  } else if (action == Action::redact) {
    auto redaction = std::make_shared<guard::Redaction>();
    const auto& rules = worker.state->guard_scanner->rules();
    for (const auto& finding : scanned.findings) {
      // Findings of log rules are left out, so their text goes on unchanged even when other
      // findings in the same body are replaced.
      if (rules[finding.rule].action == Action::redact) redaction->add(rules[finding.rule].name, finding.in(body));
    }
    dialect.redact_with(std::move(redaction));
  }
  report(worker, body, scanned, action, request.dialect, request.conversation_key);
  return refused;
}

std::optional<std::string> guard_passthrough(WorkerContext& worker, std::string_view body) {
  if (!guarding(worker)) return std::nullopt;
  const Scanned scanned = scan(worker, body);
  if (scanned.findings.empty()) return std::nullopt;
  // Its body is not ours to rewrite, nor its destination to change.
  const Action action = scanned.strongest == Action::log ? Action::log : Action::block;
  report(worker, body, scanned, action, "passthrough", "messages");
  if (action == Action::log) return std::nullopt;
  // Passes the strongest rule action rather than `action`: with a redact rule as the strongest, a
  // search for block would match no rule and name the first finding instead.
  return refusal(worker, body, scanned, scanned.strongest, "messages", "the request was not sent");
}

}  // namespace keelgard::server
