#pragma once
// When a request that failed is sent once more, on a fresh connection: only
// when a pooled connection broke (end of stream, reset, a failed write)
// before any byte of an answer came back. A connection kept idle may have
// been closed by the upstream in the meantime, and then the request never
// reached it; a fresh connection that fails, or any answer byte, means the
// upstream may have acted on the request, so it is never sent twice.

namespace keelgard::http::plain {

struct AttemptEnd {
  bool reused_connection = false;  // the connection carried an earlier request
  bool answer_byte = false;        // any byte of an answer came back
  bool connection_broke = false;   // it ended, was reset or refused a write: nothing else went wrong
  bool first_attempt = true;       // the request has not been sent again already
  bool replayable = true;          // all of the body sent so far can be sent again
};

constexpr bool send_again_on_fresh_connection(const AttemptEnd& end) {
  return end.first_attempt && end.reused_connection && !end.answer_byte && end.connection_broke && end.replayable;
}

}  // namespace keelgard::http::plain
