#pragma once
// One request read in its dialect, and what the service knows of each
// dialect's route. The request path (request_path.hpp) refuses, counts,
// logs, plans, guards and answers every dialect's requests the same way; a
// dialect gives only its reader, its error shape and the executors' view of
// its wire format.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>

#include "config/config.hpp"
#include "dialects/dialect.hpp"
#include "http/message.hpp"
#include "routing/plan.hpp"
#include "server/dialect.hpp"
#include "server/error_shape.hpp"
#include "server/executors.hpp"
#include "server/guard_stage.hpp"
#include "server/worker_context.hpp"

namespace keelgard::server {

class DialectRequest {
 public:
  virtual ~DialectRequest() = default;

  // The executors' view of the request's wire format.
  virtual Dialect& dialect() = 0;
  // What routing reads; valid while this object lives. The route sets its
  // protocol.
  virtual routing::RoutingView routing_view(bool bypass) = 0;
  // For the log line of its arrival.
  virtual std::string_view model() const = 0;
  virtual std::size_t item_count() const = 0;
  virtual bool streamed() const = 0;
  // Told the plan once it is made and guarded, before anything is sent.
  virtual void planned(const routing::Plan& /*plan*/) const {}
};

struct DialectRoute;

// Reads a posted JSON body; a refusal names the field.
using DialectReader = std::expected<std::unique_ptr<DialectRequest>, dialects::Rejection> (*)(
    WorkerContext& worker, const http::Request& request);
// Answers a request that was read.
using DialectAnswerer = boost::asio::awaitable<HandlerResult> (*)(WorkerContext& worker, const DialectRoute& route,
                                                                  const http::Request& request,
                                                                  DialectRequest& read);

// One path of a dialect, as the registration table lists it.
struct DialectRoute {
  std::string_view path;
  // Picks the upstreams that speak it and the local endpoint for it.
  config::Protocol protocol;
  const ErrorShape* errors;
  // Other methods are refused (405) before the body is looked at.
  bool post_only = false;
  DialectReader read;
  DialectAnswerer answer;
  // The arrival's log line: "<request_name> request: model=.., <items_name>=.., ..".
  std::string_view request_name;
  std::string_view items_name;
  // Where the guard's log lines and refusals place a finding.
  GuardedRequest guarded;
};

}  // namespace keelgard::server
