#pragma once
// The routing decision for one request, made without I/O, logging or state:
// where the first attempt goes and what the request looks like there, which
// failures of it lead to a second attempt on the remote side, and the model
// names under which each attempt is logged and counted. The executors carry a
// plan out; no path decides anything on its own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "intent/truncation.hpp"
#include "types/intent.hpp"

namespace keelgard::routing {

// What routing reads of a request, whatever its wire format.
struct RoutingView {
  std::string_view model;
  bool stream = false;
  bool bypass = false;                         // the client asked to skip local routing
  std::optional<std::string_view> client_key;  // picks a key profile
  types::IntentClassification classification;
  std::span<const intent::SizedMessage> conversation;
  // Text sent with every attempt outside the conversation items (Messages'
  // top-level system): it takes its share of the local budget first.
  std::uint64_t pinned_size = 0;
  // The wire format: picks the upstreams that speak it and the local
  // endpoint for it. A format without a local endpoint never goes local.
  config::Protocol protocol = config::Protocol::chat;
  // The request needs state that only the remote side keeps (a stored
  // response, a conversation): it never goes local.
  bool remote_state = false;
  // Whether the request reads faithfully as a chat-completions request, for a
  // format whose own local endpoint is not configured: the local chat
  // endpoint then takes it translated. Asked only when the plan would go
  // local; absent means no.
  std::function<bool()> translates_to_chat;
  // The first value of one of the request's headers, by name in any letter
  // case; read by rules that match a header. Absent means no headers.
  std::function<std::optional<std::string_view>(std::string_view)> header;
};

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

// How the request body of an attempt differs from the client's request.
struct BodyOverrides {
  std::optional<std::string> model;
  // The conversation items sent, by position in the client's request and in
  // the order sent; every item, as received, when absent.
  std::optional<std::vector<std::size_t>> kept;
  // The attempt goes to a chat-completions endpoint as a chat request, and
  // its answer comes back translated into the client's format.
  bool translated_to_chat = false;

  bool operator==(const BodyOverrides&) const = default;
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

// The plan over `config.local_server_list()`, every server idle and up.
Plan plan_route(const config::Config& config, const RoutingView& view);
Plan plan_route(const config::Config& config, const RoutingView& view, const LocalServers& local);

// The plan of a request that must not leave the machine: its local attempt
// without a remote fallback, the conversation cut to the local budget as a
// fast-routed one is. Nothing when no local endpoint takes the request or
// nothing of it fits.
std::optional<Plan> local_only_plan(const config::Config& config, const RoutingView& view);

}  // namespace keelgard::routing
