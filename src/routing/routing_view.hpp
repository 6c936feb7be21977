#pragma once
// What routing reads of a request, whatever its wire format. A dialect's
// reader fills in what it reads of the body (model, stream flag, last user
// text, the conversation as sized items, pinned text); the dialect adds what
// it knows of the rest (the client's key and wish to bypass, the
// classification, its protocol, state only the remote side keeps). The
// dialect owns it for the request's life; routing only reads it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "intent/truncation.hpp"
#include "types/intent.hpp"

namespace keelgard::routing {

struct RoutingView {
  std::string model;
  bool stream = false;
  bool bypass = false;                    // the client asked to skip local routing
  std::optional<std::string> client_key;  // picks a key profile
  types::IntentClassification classification;
  std::vector<intent::SizedMessage> conversation;
  // Text sent with every attempt outside the conversation items (Messages'
  // top-level system): it takes its share of the local budget first.
  std::uint64_t pinned_size = 0;
  // The wire format: picks the upstreams that speak it and the local
  // endpoint for it. A format without a local endpoint never goes local.
  config::Protocol protocol = config::Protocol::chat;
  // The request needs state that only the remote side keeps (a stored
  // response, a conversation): it never goes local.
  bool remote_state = false;
  // The text of the last user turn, which the classifier reads; absent when
  // the conversation has no user turn.
  std::optional<std::string> last_user_text;
  // The request reads faithfully as a chat-completions request, for a format
  // whose own local endpoint is not configured: the local chat endpoint then
  // takes it translated. Found out by the dialect only when the plan would
  // send the request there (wants_chat_reading, routing/plan.hpp).
  bool reads_as_chat = false;

  bool operator==(const RoutingView&) const = default;
};

}  // namespace keelgard::routing
