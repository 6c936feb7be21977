#pragma once
// Which headers cross keelgard on a pass-through, each way. Headers that
// belong to one connection (hop-by-hop ones, and those a Connection header
// names) stop here; the body's framing is set afresh by whoever sends it on;
// the credential follows the chat route's rules.

#include <string_view>

#include "config/config.hpp"
#include "http/message.hpp"

namespace keelgard::server {

// The client's headers as `destination` gets them, in the client's order.
// Host goes (the destination's own is sent), and so do Content-Length and
// Expect (the upload is framed anew). An upstream key replaces the client's
// Authorization; otherwise the client's goes on as it is, when it is plain
// header text. An upstream user agent replaces the client's.
http::Headers upstream_request_headers(const http::Headers& client, const config::UpstreamSelection& destination);

// The upstream's answer headers as the client gets them: without hop-by-hop
// ones, Content-Length (the answer is framed anew) and the allowed origin,
// which keelgard's own cross-origin layer sets.
http::Headers client_answer_headers(const http::Headers& upstream);

}  // namespace keelgard::server
