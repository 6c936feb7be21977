#pragma once
// The Responses route's reader. The body is read once, into a record of where
// its parts are; every attempt's body is written from the client's bytes, or
// translated from them for a local server that speaks only chat.

#include <expected>
#include <memory>

#include "dialects/dialect.hpp"
#include "http/message.hpp"
#include "server/dialect_request.hpp"
#include "server/worker_context.hpp"

namespace keelgard::server {

std::expected<std::unique_ptr<DialectRequest>, dialects::Rejection> read_responses(WorkerContext& worker,
                                                                                   const http::Request& request);

}  // namespace keelgard::server
