#pragma once
// What went wrong with an answer as the plain client read it, in the terms
// the curl client reports the same events in; the client adds the URL and
// turns it into a ClientError (plain_failures.hpp).

#include <string>

namespace keelgard::http::plain {

enum class FaultKind {
  empty_reply,      // the connection ended before any line of a head: no answer at all
  incomplete_head,  // it ended inside a head
  weird_head,       // a head line curl refuses outright ("Nul byte in header", ...)
  unsupported,      // no HTTP/1.x answer at all; curl calls the request unbuildable
  refused,          // past our own bounds, or no head by our own parser
  body,             // the body broke off, or its framing is broken
};

struct AnswerFault {
  FaultKind kind = FaultKind::body;
  std::string detail;

  bool operator==(const AnswerFault&) const = default;
};

}  // namespace keelgard::http::plain
