// The plain client and the curl client read the same upstream bytes the
// same way: the same status, the same fields in the same order (invalid ones
// dropped alike), the same body, or the same failure with the same kind,
// text and causes. curl is the reference: what it hands back is what
// keelgard's own clients have always been given.

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <ostream>

#include "support/outbound_clients.hpp"
#include "support/raw_upstream.hpp"
#include "support/run_awaitable.hpp"

namespace keelgard::http {
namespace {

namespace support = keelgard::testing;
using namespace std::string_literals;
using support::ClientKind;
using support::RawConnection;
using support::RawUpstream;

struct Outcome {
  unsigned status = 0;
  std::vector<Header> headers;
  std::string body;
  std::optional<ClientError> error;
  bool failed_at_head = false;

  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "status " << outcome.status << ", " << outcome.headers.size() << " fields, body \"" << outcome.body << "\"";
  if (outcome.error) *out << ", " << (outcome.failed_at_head ? "at the head " : "in the body ") << outcome.error->diagnostic();
}

Outcome exchange(ClientKind kind, const std::string& wire) {
  RawUpstream upstream([&](RawConnection& connection) {
    if (connection.read_request()) connection.send(wire);
  });
  boost::asio::io_context io;
  auto client = support::make_client(kind, io.get_executor());
  Outcome outcome;
  auto sent = support::run_awaitable(io, client->send(upstream.url(), {}, "{}")).value();
  if (!sent) {
    outcome.error = sent.error();
    outcome.failed_at_head = true;
    return outcome;
  }
  outcome.status = (*sent)->status();
  outcome.headers.assign((*sent)->headers().begin(), (*sent)->headers().end());
  auto body = support::run_awaitable(io, (*sent)->read_all()).value();
  if (body) outcome.body = *body;
  else outcome.error = body.error();
  return outcome;
}

TEST(ClientsAgree, OnEveryAnswerWhetherWellMadeOrBroken) {
  struct Case {
    std::string name;
    std::string wire;  // then the upstream closes the connection
  };
  const std::vector<Case> cases = {
      {"fields of every kind",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Multi: one\r\n"
       "x-multi: two\r\nx-empty:\r\nX-Folded: a\r\n  b\r\nx-ctl: \x01\x7f\r\nx-bare-cr: a\rx-inj: 1\r\n"
       "x-trailing-space : 1\r\n: no name\r\nx-tab: a\tb\r\nx-obs: caf\xe9\r\ncontent-length: 2\r\n\r\nok"},
      {"chunked with trailers",
       "HTTP/1.1 429 Too Many Requests\r\nretry-after: 1\r\ntransfer-encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\nx-trailer: 1\r\n\r\n"},
      {"HTTP/1.0 until the end", "HTTP/1.0 200 OK\r\n\r\nall of it"},
      {"no content", "HTTP/1.1 204 No Content\r\ncontent-length: 3\r\n\r\n"},
      {"nothing", ""},
      {"half a status line", "HTTP/1.1 20"},
      {"only an interim head", "HTTP/1.1 100 Continue\r\n\r\n"},
      {"half a head", "HTTP/1.1 200 OK\r\nx-a: 1\r\n"},
      {"not HTTP", "hello\r\n\r\n"},
      {"an unknown version", "HTTP/1.2 200 OK\r\ncontent-length: 0\r\n\r\n"},
      {"a status that is no status", "HTTP/1.1 099 OK\r\ncontent-length: 0\r\n\r\n"},
      {"a NUL in a field", "HTTP/1.1 200 OK\r\nx-a: a\0b\r\ncontent-length: 0\r\n\r\n"s},
      {"a line without a colon", "HTTP/1.1 200 OK\r\nx-a: 1\r\nno colon here\r\ncontent-length: 0\r\n\r\n"},
      {"a folded first field", "HTTP/1.1 200 OK\r\n  folded\r\ncontent-length: 0\r\n\r\n"},
      {"a CR before the colon", "HTTP/1.1 200 OK\r\nabc\rdef: 1\r\ncontent-length: 0\r\n\r\n"},
      {"a length that is no number", "HTTP/1.1 200 OK\r\ncontent-length: abc\r\n\r\nok"},
      {"a body cut off", "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nabc"},
      {"a chunked body cut off", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n3\r\nabc\r\n"},
      {"no chunk size", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\nzz\r\nabc\r\n"},
      {"a chunk without its CRLF", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n2\r\nokXX0\r\n\r\n"},
      {"a chunk size too long", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\nfffffffffffffffffff\r\nok\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome curl = exchange(ClientKind::curl, c.wire);
    const Outcome plain = exchange(ClientKind::plain, c.wire);
    // The URL differs (each exchange has its own upstream): compare the rest of the texts.
    const auto without_url = [](Outcome outcome) {
      if (!outcome.error) return outcome;
      for (std::string* text : {&outcome.error->text, outcome.error->causes.empty() ? nullptr : &outcome.error->causes[0]})
        if (text && text->find("(http://") != std::string::npos) *text = text->substr(0, text->find("(http://"));
      return outcome;
    };
    EXPECT_EQ(without_url(plain), without_url(curl));
  }
}

}  // namespace
}  // namespace keelgard::http
