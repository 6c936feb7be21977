/*
 * Lists the served paths with what is needed to read and answer each, and finds an entry by its
 * path. An entry's read function fetches the worker's reusable state for its dialect from
 * DialectReaders and passes it with the request to that dialect's read_request. What that returns
 * is what the entry's answer function works on.
 */
#include "server/dialect_table.hpp"

#include <array>

#include "dialects/chat/chat_dialect.hpp"
#include "dialects/chat/errors.hpp"
#include "dialects/messages/errors.hpp"
#include "dialects/messages/messages_dialect.hpp"
#include "dialects/responses/errors.hpp"
#include "dialects/responses/responses_dialect.hpp"
#include "server/count_tokens.hpp"
#include "server/request_path.hpp"

namespace keelgard::server {
namespace {

// Designated initializers must follow the member order of DialectRoute. Both "/v1/messages" paths
// ask for the same state type, so a worker keeps one reader state for the two, and they differ
// only in path and answer function.
const std::array<DialectRoute, 4> kDialectRoutes = {{
    {.path = "/v1/chat/completions",
     .errors = &dialects::chat::kErrors,
     .read = [](const http::Request& request,
                DialectReaders& readers) { return dialects::chat::read_request(request, readers.of<dialects::chat::WorkerReaders>()); },
     .answer = answer_planned,
     .request_name = "Chat completion",
     .items_name = "messages",
     .guarded = {"chat", "messages"}},
    {.path = "/v1/messages",
     .errors = &dialects::messages::kErrors,
     .read = [](const http::Request& request,
                DialectReaders& readers) { return dialects::messages::read_request(request, readers.of<dialects::messages::WorkerReaders>()); },
     .answer = answer_planned,
     .request_name = "Messages",
     .items_name = "messages",
     .guarded = {"messages", "messages"}},
    {.path = "/v1/messages/count_tokens",
     .errors = &dialects::messages::kErrors,
     .read = [](const http::Request& request,
                DialectReaders& readers) { return dialects::messages::read_request(request, readers.of<dialects::messages::WorkerReaders>()); },
     .answer = answer_count_tokens,
     .request_name = "Messages",
     .items_name = "messages",
     .guarded = {"messages", "messages"}},
    {.path = "/v1/responses",
     .errors = &dialects::responses::kErrors,
     .post_only = true,
     .read = [](const http::Request& request,
                DialectReaders& readers) { return dialects::responses::read_request(request, readers.of<dialects::responses::WorkerReaders>()); },
     .answer = answer_planned,
     .request_name = "Responses",
     .items_name = "items",
     .guarded = {"responses", "input"}},
}};

}  // namespace

// The table has static storage, so this span and the pointers from dialect_route() stay valid
// while the program runs.
std::span<const DialectRoute> dialect_routes() { return kDialectRoutes; }

// The whole path must match: "/v1/messages" does not catch "/v1/messages/count_tokens", and a
// trailing slash gives null. With distinct paths the order of entries does not matter.
const DialectRoute* dialect_route(std::string_view path) {
  for (const auto& route : kDialectRoutes) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

}  // namespace keelgard::server
