#pragma once
// How the request body of one attempt differs from the client's request: the
// one form every dialect's writer takes. What it does not name is sent as
// received.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace keelgard::routing {

struct BodyOverrides {
  std::optional<std::string> model;
  // The conversation items sent, by position in the client's request and in
  // the order sent; every item, as received, when absent. Positions outside
  // the conversation are passed over.
  std::optional<std::vector<std::size_t>> kept;
  // The attempt goes to a chat-completions endpoint as a chat request, and
  // its answer comes back translated into the client's format.
  bool translated_to_chat = false;

  bool operator==(const BodyOverrides&) const = default;
};

}  // namespace keelgard::routing
