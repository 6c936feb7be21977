#pragma once
// The executor of a routing plan for answers handed on as an event stream:
// the client gets the stream as soon as the answering endpoint's head
// arrives; the request's wire format is reached only through `dialect`.

#include <boost/asio/awaitable.hpp>

#include "dialects/dialect.hpp"
#include "routing/plan.hpp"
#include "server/attempt_context.hpp"
#include "server/handler_result.hpp"

namespace keelgard::server {

boost::asio::awaitable<HandlerResult> answer_streamed(AttemptContext& worker, const routing::Plan& plan,
                                                      dialects::Dialect& dialect);

}  // namespace keelgard::server
