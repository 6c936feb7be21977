#pragma once
// A dialect is one wire format that clients speak to us (chat completions,
// Messages, Responses). Routing and the attempt executors never look inside a
// body; everything they need of a format comes through the pieces of its
// folder (src/dialects/<name>/), each pure (no I/O, no logging, no state
// beyond one stream's usage finder), so a dialect is tested without sockets:
//
//  1. Reading: the posted body -> a request record holding the routing view
//     (routing/routing_view.hpp) and where its parts sit in the body; or a
//     rejection naming the offending field, answered in the dialect's error
//     shape.
//  2. Writing: the body of one attempt from the client's bytes plus the
//     attempt's overrides (routing/body_overrides.hpp: model, the kept
//     conversation items by position). Everything else travels exactly as
//     the client sent it.
//  3. Truncation: which conversation items fit the local budget. The
//     arithmetic is chat's (intent/truncation.hpp); a dialect only says which
//     user items answer earlier ones and so may not open the kept
//     conversation, so a cut never lands between a tool call and its result.
//  4. Usage: the tokens a whole answer reports, and a per-stream finder that
//     is handed the event stream line by line (the tap splits the lines) and
//     gives what to add to the counters for each line, in neutral counts.
//  5. Errors: the body of our own errors in the dialect's shape, per status.
//  6. Headers: the client key, which request headers go to a remote upstream
//     and which to the local server (never the client's key), which answer
//     headers are passed on, and which are recorded as rate limits.
//
// The Dialect below is a request as the request path and the attempt
// executors see it, whatever its wire format. What the executors need of it: the body of an
// attempt written from the client's request and the attempt's overrides,
// where a call goes and with which headers, which answer headers the client
// gets and which are kept as rate limits, and where the answers report their
// token usage; and, for an attempt that went to a server of another format,
// how its answer is written back in the client's. An executor knows nothing
// else of the format.

#include <cstddef>
#include <expected>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "guard/redaction.hpp"
#include "http/message.hpp"
#include "metrics/labels.hpp"
#include "routing/plan.hpp"
#include "dialects/header_rules.hpp"
#include "dialects/rejection.hpp"
#include "dialects/token_count.hpp"

namespace keelgard::dialects {

// One request read in its dialect: it owns what was read, and is what the
// request path and the executors see of it.
class Dialect {
 public:
  virtual ~Dialect() = default;

  // What routing reads, complete from the start and owned by this object.
  virtual const routing::RoutingView& routing_view() const = 0;
  // For the log line of the request's arrival: the model asked for, the
  // conversation's length and whether the answer is streamed.
  std::string_view model() const { return routing_view().model; }
  std::size_t item_count() const { return routing_view().conversation.size(); }
  bool streamed() const { return routing_view().stream; }
  // Reads the whole request as chat, once, when routing asks whether it does
  // (routing::wants_chat_reading), and notes the answer in the routing view;
  // the translation is kept for the attempts that send it. A format that
  // does not translate never reads as chat, and routing is not asked.
  // `local_only` for a request that must stay on the machine, `header` for
  // rules that match a header.
  void read_as_chat_if_wanted(const config::Config& config, bool local_only = false,
                              const routing::HeaderLookup& header = {});
  // Told the plan once it is made and guarded, before anything is sent.
  virtual void planned(const routing::Plan& /*plan*/) const {}

  // The format's name in the metrics.
  virtual metrics::DialectLabel metric_dialect() const = 0;

  // The client's request as one attempt sends it; a streamed attempt asks the
  // endpoint to report the stream's usage.
  virtual std::string request_body(const routing::BodyOverrides& overrides, bool streamed) const = 0;
  // Byte length of the conversation's text and the pinned text, as the log
  // lines show it.
  std::size_t body_size_estimate() const;

  virtual std::string remote_url(std::string_view base_url) const = 0;
  // The URL of a local attempt, from the plan's local endpoint.
  virtual std::string local_url(std::string_view endpoint) const = 0;
  virtual http::Headers remote_headers(const config::UpstreamSelection& selection) const = 0;
  // The local model gets no credential of the client's.
  virtual http::Headers local_headers() const = 0;
  // Where a remote call's credential comes from: "upstream-config",
  // "client-passthrough" or "none".
  virtual std::string_view auth_source(const config::UpstreamSelection& selection) const = 0;

  // The headers of an upstream answer that go on to the client, appended to
  // `to` in the upstream's order.
  virtual void pass_on_headers(const http::Headers& from, http::Headers& to) const = 0;
  // Which answer headers are recorded as the model's latest rate limits.
  virtual RateLimitHeaderName rate_limit_header() const = 0;

  // The tokens a whole answer reports, 0 for what it leaves out; nothing when
  // the body is not JSON.
  virtual std::optional<usage::TokenCounts> usage_in_answer(std::string_view body) = 0;
  // Where one streamed answer reports its usage, line by line.
  virtual std::unique_ptr<StreamUsageFinder> stream_usage() const = 0;

  // An attempt's answer with status `status` as the client gets it, before
  // its usage is read. An attempt sent in another format (the plan's
  // `translated_to_chat`) has its successful answer written back in the
  // client's; every other answer passes unchanged. A whole answer that cannot
  // be written back gives the reason, for the error.
  virtual std::expected<std::string, std::string> answer_body(const routing::Attempt& /*attempt*/,
                                                              unsigned /*status*/, std::string body) {
    return body;
  }
  virtual std::unique_ptr<http::BodyStream> answer_events(const routing::Attempt& /*attempt*/, unsigned /*status*/,
                                                          std::unique_ptr<http::BodyStream> events) {
    return events;
  }

  // The placeholders the guard put in place of the request's secrets: a
  // remote attempt sends them, and its answer gets the values back. Null
  // when the request goes out as it came.
  void redact_with(std::shared_ptr<const guard::Redaction> redaction) { redaction_ = std::move(redaction); }
  const std::shared_ptr<const guard::Redaction>& redaction() const { return redaction_; }

  // The length of the client's request body, for the usage ledger.
  void set_request_bytes(std::uint64_t bytes) { request_bytes_ = bytes; }
  std::uint64_t request_bytes() const { return request_bytes_; }

 protected:
  // Whether the format can be read as chat at all, and the reading itself.
  virtual bool translates_to_chat() const { return false; }
  virtual void read_as_chat() {}

 private:
  std::shared_ptr<const guard::Redaction> redaction_;
  std::uint64_t request_bytes_ = 0;
};

}  // namespace keelgard::dialects
