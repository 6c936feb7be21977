#pragma once
// A dialect is one wire format that clients speak to us (chat completions,
// Messages, Responses). Routing and the attempt executors never look inside a
// body; everything they need of a format comes through the pieces below, each
// pure (no I/O, no logging, no state beyond one stream's usage finder), so a
// dialect is tested without sockets. A dialect folder (src/dialects/<name>/)
// provides:
//
//  1. Reading: the posted body → a request record holding the routing view
//     (RequestView: model, stream flag, last user text, the conversation as
//     sized items) and where its parts sit in the body; or a rejection naming
//     the offending field, answered in the dialect's error shape.
//  2. Writing: the body of one attempt from the client's bytes plus
//     overrides (model, the kept conversation items by position). Everything
//     else travels exactly as the client sent it.
//  3. Truncation: which conversation items fit the local budget. The
//     arithmetic is chat's (intent/truncation.hpp); a dialect only says which
//     user items answer earlier ones and so may not open the kept
//     conversation, so a cut never lands between a tool call and its result.
//  4. Usage: the tokens a whole answer reports, and a per-stream finder that
//     is handed the event stream line by line (the tap splits the lines) and
//     gives what to add to the counters for each line.
//  5. Errors: the body of our own errors in the dialect's shape, per status.
//  6. Headers: the client key, which request headers go to a remote upstream
//     and which to the local server (never the client's key), which answer
//     headers are passed on, and which are recorded as rate limits.
//
// The server wraps these into the executors' interface; routing sees only
// the RequestView.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intent/truncation.hpp"

namespace keelgard::dialects {

// What routing reads of a request.
struct RequestView {
  std::string model;
  bool stream = false;
  // The text of the last user turn, which the classifier reads; absent when
  // the conversation has no user turn.
  std::optional<std::string> last_user_text;
  // Text that is sent along with every attempt and never cut (Messages' top-
  // level system); chat carries its system messages as items instead.
  std::uint64_t pinned_size = 0;
  std::vector<intent::SizedMessage> conversation;

  bool operator==(const RequestView&) const = default;
};

// Which parts of the client's request one attempt changes; the rest is sent
// as received.
struct RequestOverrides {
  std::optional<std::string_view> model;
  // Positions of the conversation items sent, in the order sent; every item
  // when absent.
  std::optional<std::vector<std::size_t>> kept;
};

// A body we refuse to route, in words that name the field.
struct Rejection {
  unsigned status = 400;
  std::string message;

  bool operator==(const Rejection&) const = default;
};

}  // namespace keelgard::dialects
