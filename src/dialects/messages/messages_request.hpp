#pragma once
// A Messages request as we hold it: the routing view, and where in the
// client's body the parts an attempt may change are, so that an attempt's
// body is the client's bytes with only those parts replaced. The record owns
// no part of the body; the body is passed alongside wherever it is needed.

#include <cstddef>
#include <string_view>
#include <vector>

#include "dialects/body_parts.hpp"
#include "routing/routing_view.hpp"

namespace keelgard::dialects::messages {

using dialects::Slice;

struct MessagesRequest {
  // One conversation item per element of "messages", in the same order; the
  // top-level "system" is pinned.
  routing::RoutingView view;

  Slice model_value;                // the JSON string after "model":
  Slice messages_value;             // the whole array after "messages":
  std::vector<Slice> message_values;  // each element of that array
};

}  // namespace keelgard::dialects::messages
