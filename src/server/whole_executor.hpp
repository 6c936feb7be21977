#pragma once
// The executor of a routing plan for answers handed on whole: each attempt
// posts, reads the whole body, and logs and counts under the plan's names;
// the request's wire format is reached only through `dialect`.

#include <boost/asio/awaitable.hpp>

#include "dialects/dialect.hpp"
#include "routing/plan.hpp"
#include "server/attempt_context.hpp"
#include "server/handler_result.hpp"

namespace keelgard::server {

// The local model's or the upstream's status and body, after the body was
// read.
boost::asio::awaitable<HandlerResult> answer_whole(AttemptContext& worker, const routing::Plan& plan,
                                                   dialects::Dialect& dialect);

}  // namespace keelgard::server
