#pragma once
// A Responses request as we hold it: the routing view, where in the client's
// body the parts an attempt may change are, and whether it needs state that
// only the remote side keeps. The record owns no part of the body.

#include <optional>
#include <string>
#include <vector>

#include "routing/routing_view.hpp"
#include "dialects/body_parts.hpp"

namespace keelgard::dialects::responses {

using dialects::Slice;

struct ResponsesRequest {
  // One conversation item per element of "input" (a string input is one user
  // item); "instructions" are pinned.
  routing::RoutingView view;

  Slice model_value;
  std::optional<Slice> input_value;  // absent when the body has no "input"
  bool input_is_text = false;
  std::vector<Slice> item_values;    // each element of a list input

  // Why this request must go to the remote side whatever routing would say:
  // it refers to stored responses, conversations or prompts, or asks to be
  // kept and fetched later (background), which a local server cannot do.
  std::optional<std::string> remote_state;
};

}  // namespace keelgard::dialects::responses
