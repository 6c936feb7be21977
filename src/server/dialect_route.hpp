#pragma once
// What the registration table (dialect_table.hpp) says of one path of a
// wire dialect: its error shape, its reader (whose request names its own
// protocol in the routing view, and which keeps its state in the worker's
// DialectReaders) and how a read request is answered. The router and the
// request path read nothing else of a dialect.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string_view>

#include "dialects/dialect.hpp"
#include "dialects/error_shape.hpp"
#include "dialects/rejection.hpp"
#include "http/message.hpp"
#include "server/dialect_readers.hpp"
#include "server/handler_result.hpp"

namespace keelgard::server {

struct WorkerContext;

// Where a request's format keeps its conversation, for log lines and
// refusals ("messages.2").
struct GuardedRequest {
  std::string_view dialect;           // "chat", "messages", "responses"
  std::string_view conversation_key;  // "messages" or "input"
};

struct DialectRoute;

// Reads a posted JSON body; a refusal names what is wrong.
using DialectReader = std::expected<std::unique_ptr<dialects::Dialect>, dialects::Rejection> (*)(
    const http::Request& request, DialectReaders& readers);
// Answers a request that was read.
using DialectAnswerer = boost::asio::awaitable<HandlerResult> (*)(WorkerContext& worker, const DialectRoute& route,
                                                                  const http::Request& request,
                                                                  dialects::Dialect& dialect);

struct DialectRoute {
  std::string_view path;
  const dialects::ErrorShape* errors;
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
