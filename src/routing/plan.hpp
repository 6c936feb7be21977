#pragma once
// The routing decision for one request, made without I/O, logging or state:
// where the first attempt goes and what the request looks like there, which
// failures of it lead to a second attempt on the remote side, and the model
// names under which each attempt is logged and counted. The executors carry a
// plan out; no path decides anything on its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "config/config.hpp"
#include "routing/body_overrides.hpp"
#include "routing/header_lookup.hpp"
#include "routing/routing_view.hpp"

namespace keelgard::routing {

// How an attempt is logged and counted.
enum class AttemptKind {
  local,     // the local model endpoint
  remote,    // the upstream chosen for the model and the client's key
  bypass,    // the same upstream for a client that skipped local routing: counted as a bypass, not logged
  fallback,  // the same upstream after a local attempt we chose failed: the request was already counted
};

// The local model endpoint, a complete URL, of the local server at `server`
// in the list of local servers.
struct LocalEndpoint {
  std::string url;
  std::size_t server = 0;

  bool operator==(const LocalEndpoint&) const = default;
};

// How an attempt can fail to give the client an answer of its own.
enum class Failure {
  send,              // no answer head: connect failure, time-out, unusable URL
  read,              // the head came but the whole body could not be read
  context_overflow,  // a 400 that says the conversation is too long
};

// Which failures of an attempt lead to the plan's fallback; any other failure
// is answered to the client.
struct FallbackRule {
  bool on_send_failure = false;
  bool on_read_failure = false;
  bool on_context_overflow = false;

  bool covers(Failure failure) const;
  bool operator==(const FallbackRule&) const = default;
};

struct Attempt {
  AttemptKind kind = AttemptKind::remote;
  std::variant<LocalEndpoint, config::UpstreamSelection> target;
  BodyOverrides body;
  std::string log_model;    // the model named in this attempt's log lines
  std::string count_model;  // the statistics entry this attempt's outcome goes to
  FallbackRule falls_back;

  bool is_local() const { return kind == AttemptKind::local; }
  bool operator==(const Attempt&) const = default;
};

// What fast routing found, for its log line: `kept` is 0 when nothing fitted
// the local budget.
struct FastRouting {
  std::string_view intent_label;
  float confidence = 0.0F;
  std::size_t kept = 0;
  std::size_t received = 0;

  bool operator==(const FastRouting&) const = default;
};

// A request we answer ourselves, without any attempt.
struct Refusal {
  unsigned status = 503;
  std::string message;
  std::optional<std::uint64_t> retry_after_secs;

  bool operator==(const Refusal&) const = default;
};

struct Plan {
  Attempt first;
  std::optional<Attempt> fallback;  // taken only when `first.falls_back` allows it
  std::optional<FastRouting> fast_routing;
  // The routing rule that decided, by its place in `routing.rules`.
  std::optional<std::size_t> rule;
  // Fast routing found every local server for the request full, and the
  // request went remote at once.
  bool local_busy = false;
  // The request must go local and every local server for it is full: it
  // waits for one to finish and is planned again. `first` is not attempted.
  bool wait_for_local = false;
  // Answered at once, nothing attempted.
  std::optional<Refusal> refusal;

  bool operator==(const Plan&) const = default;
};

// What the pool knows of one local server at the moment of planning.
struct LocalServerLoad {
  std::uint64_t in_flight = 0;
  // It refused a connection or timed out lately: skipped until probed again,
  // in `retry_after_secs`.
  bool backing_off = false;
  std::uint64_t retry_after_secs = 0;

  bool operator==(const LocalServerLoad&) const = default;
};

// The local servers a request may go to, in configuration order, with their
// loads (one per server; none means every server idle and up).
struct LocalServers {
  std::span<const config::LocalServerConfig> servers;
  std::span<const LocalServerLoad> loads;
};

// The plan over `config.local_server_list()`, every server idle and up, for
// a request whose headers no rule reads.
Plan plan_route(const config::Config& config, const RoutingView& view);
// The plan over `local` at their loads; rules that match a header read it
// through `header` (none: the request has no headers).
Plan plan_route(const config::Config& config, const RoutingView& view, const LocalServers& local,
                const HeaderLookup& header = {});

// Whether the request's reading as chat decides its plan: it is not known to
// read as chat yet, and the plan would send it to a local server that has no
// endpoint of its format but a chat endpoint (a rule sends it local, the
// client named a local server's model, fast routing would take it, or
// `local_only`: it must stay on the machine). Only then is it worth reading
// the whole request as chat.
bool wants_chat_reading(const config::Config& config, const RoutingView& view, bool local_only = false,
                        const HeaderLookup& header = {});

// The plan of a request that must not leave the machine: its local attempt
// without a remote fallback, the conversation cut to the local budget as a
// fast-routed one is. Nothing when no local endpoint takes the request or
// nothing of it fits.
std::optional<Plan> local_only_plan(const config::Config& config, const RoutingView& view,
                                    const HeaderLookup& header = {});

}  // namespace keelgard::routing
