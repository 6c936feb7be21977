#pragma once
// The two executors of a routing plan, one per answer kind. Each posts the
// plan's attempts in turn, maps their failures, writes the log lines and
// records the statistics under the plan's names; the request's wire format
// is reached only through `dialect`.

#include <boost/asio/awaitable.hpp>

#include <expected>

#include "dialects/dialect.hpp"
#include "http/message.hpp"
#include "routing/plan.hpp"
#include "server/error_shape.hpp"
#include "server/worker_context.hpp"

namespace keelgard::server {

// An answer handed on whole: the local model's or the upstream's status and
// body, after the body was read.
boost::asio::awaitable<HandlerResult> answer_whole(WorkerContext& worker, const routing::Plan& plan,
                                                   dialects::Dialect& dialect);

// An event stream, handed on as soon as the answering endpoint's head arrives.
boost::asio::awaitable<HandlerResult> answer_streamed(WorkerContext& worker, const routing::Plan& plan,
                                                      dialects::Dialect& dialect);

}  // namespace keelgard::server
