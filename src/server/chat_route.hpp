#pragma once
// The chat-completion route's reader: the body read into the request model,
// its unchanged messages noted so that attempts copy them as they came.

#include <expected>
#include <memory>

#include "dialects/dialect.hpp"
#include "http/message.hpp"
#include "server/dialect_request.hpp"
#include "server/worker_context.hpp"

namespace keelgard::server {

std::expected<std::unique_ptr<DialectRequest>, dialects::Rejection> read_chat(WorkerContext& worker,
                                                                              const http::Request& request);

}  // namespace keelgard::server
