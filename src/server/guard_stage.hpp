#pragma once
// The guard stage of the request path: after the plan is made and before
// the first byte goes out, a request the plan may send to a remote upstream
// is scanned for secrets, and the strongest action its findings ask for is
// taken: refuse it, keep it on the machine, send it with placeholders, or
// only log. Every finding is logged (rule, action, dialect, where, a short
// hash) and counted in the statistics.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "guard/redaction.hpp"
#include "guard/scanner.hpp"
#include "routing/plan.hpp"
#include "dialects/dialect.hpp"
#include "server/dialect_route.hpp"
#include "server/handler_result.hpp"

namespace keelgard::server {

struct WorkerContext;

guard::ScannerSettings scanner_settings(const config::GuardConfig& guard);

// Guards a request whose plan is made: `body` is the client's request as
// read, `view` and `header` what the plan came from. Gives the text of its refusal
// (answered 403, nothing sent); otherwise the plan may have become a local
// one, and `dialect` may carry placeholders for the remote attempts.
std::optional<std::string> guard_request(WorkerContext& worker, routing::Plan& plan, const routing::RoutingView& view,
                                         const routing::HeaderLookup& header, dialects::Dialect& dialect,
                                         std::string_view body, const GuardedRequest& request);

// A pass-through body: its refusal when a rule that does not only log found
// a secret (a pass-through is never redacted or kept local).
std::optional<std::string> guard_passthrough(WorkerContext& worker, std::string_view body);

}  // namespace keelgard::server
