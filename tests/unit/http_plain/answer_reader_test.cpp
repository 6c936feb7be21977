/*
 * Drives AnswerReader with raw answer bytes and checks the status, fields, body, fault and whether
 * the connection may be kept. Most tests go through read(), which buffers unconsumed bytes, offers
 * them to take_head until the head is complete and to take_body from then on, and copies the
 * reader's state into a Read. The end of the stream is reported last, because it decides whether
 * an answer without a framed end is whole or broken. Two tests call the reader directly, since
 * Read does not carry what they look at.
 */
#include "http/plain/answer_reader.hpp"

#include "fault_printing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace keelgard::http::plain {
namespace {

struct Read {
  unsigned status = 0;
  std::vector<Header> headers;
  std::string body;
  bool done = false;
  bool keeps_connection = false;
  std::optional<AnswerFault> fault;
  std::size_t left_over = 0;
};

// Feeds `wire` as reads of `step` bytes (all at once for 0) the way the
// exchange does: the head first, the body when it is pulled; then the end of
// the stream if asked.
Read read(std::string_view wire, std::size_t step, bool then_eof = false, HeadLimits limits = {},
          bool head_request = false) {
  AnswerReader reader(limits, head_request);
  Read out;
  std::string pending;
  // An empty wire skips the loop, so the reader sees at most the end of the stream. A fault stops
  // the feeding, and left_over then leaves out the part of the wire that was never appended.
  for (std::size_t at = 0; at < wire.size() && !reader.fault();) {
    const std::size_t n = step == 0 ? wire.size() : std::min(step, wire.size() - at);
    pending.append(wire.substr(at, n));
    at += n;
    // Bytes that take_head leaves stay at the front of pending and are offered again with the next
    // read behind them, so a line cut in two is finally seen whole.
    if (!reader.head_complete()) pending.erase(0, reader.take_head(pending));
    // Asked again instead of in an else: the read that completes the head may already hold body
    // bytes, and with step 0 no later read would bring them.
    if (reader.head_complete()) pending.erase(0, reader.take_body(pending, out.body));
  }
  if (then_eof) reader.end_of_stream();
  out.status = reader.head_complete() ? reader.status() : 0;
  if (reader.head_complete()) {
    // Kept in a named object so that begin and end below belong to the same Headers.
    const Headers headers = reader.take_headers();
    out.headers.assign(headers.begin(), headers.end());
  }
  out.done = reader.done();
  out.keeps_connection = reader.keeps_connection();
  out.fault = reader.fault();
  out.left_over = pending.size();
  return out;
}

// Interim heads leave no trace: neither their status nor the link field shows up. Repeated fields
// stay separate and in order, and transfer-encoding stays in the list although the body has been
// decoded.
TEST(AnswerReader, ReadsTheFinalHeadAndTheBodyHoweverTheBytesArrive) {
  const std::string wire =
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nlink: </a>\r\n\r\n"
      "HTTP/1.1 429 Too Many Requests\r\ncontent-type: application/json\r\nx-multi: one\r\nx-multi: two\r\n"
      "x-ratelimit-remaining: 0\r\ntransfer-encoding: chunked\r\n\r\n"
      "7\r\n{\"a\":1}\r\n0\r\n\r\n";
  // The two interim heads take 25 + 40 = 65 bytes, so reads of 64 cut between the CR and the LF
  // that end the second one; reads of 1 cut every line end.
  for (const std::size_t step : {0, 1, 5, 64}) {
    SCOPED_TRACE("reads of " + std::to_string(step));
    const Read got = read(wire, step);
    EXPECT_EQ(got.status, 429U);
    EXPECT_THAT(got.headers, ::testing::ElementsAre(Header{"content-type", "application/json"},
                                                    Header{"x-multi", "one"}, Header{"x-multi", "two"},
                                                    Header{"x-ratelimit-remaining", "0"},
                                                    Header{"transfer-encoding", "chunked"}));
    EXPECT_EQ(got.body, "{\"a\":1}");
    EXPECT_TRUE(got.done);
    EXPECT_TRUE(got.keeps_connection);
    EXPECT_EQ(got.left_over, 0U);
  }
}

// Close is found inside a list, in any letter case, and beats the keep-alive beside it. The last
// case has no framing, so the end of the stream finishes its body and leaves nothing to keep.
TEST(AnswerReader, AConnectionIsKeptOnlyAfterAFramedHttp11AnswerThatDoesNotClose) {
  struct Case {
    std::string name;
    std::string wire;
    bool eof;
    bool keeps;
  };
  const std::vector<Case> cases = {
      {"length", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok", false, true},
      {"chunked", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n0\r\n\r\n", false, true},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", false, true},
      {"closing", "HTTP/1.1 200 OK\r\nconnection: keep-alive, Close\r\ncontent-length: 2\r\n\r\nok", false, false},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\ncontent-length: 2\r\n\r\nok", false, false},
      {"until the end", "HTTP/1.1 200 OK\r\n\r\nall of it", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read got = read(c.wire, 0, c.eof);
    EXPECT_TRUE(got.done);
    EXPECT_EQ(got.keeps_connection, c.keeps);
  }
}

// A reader not told of the HEAD request would go on waiting for the five announced bytes.
TEST(AnswerReader, AHeadRequestsAnswerHasNoBodyWhateverItAnnounces) {
  const Read got = read("HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n", 0, false, {}, true);
  EXPECT_TRUE(got.done);
  EXPECT_EQ(got.body, "");
  EXPECT_TRUE(got.keeps_connection);
}

// Until a final status line is complete, an early end counts as an empty reply, even after an
// interim head. Later it is an incomplete head, or a body fault that counts what is lacking: 9 - 3
// = 6.
TEST(AnswerReader, TheStreamEndingEarlyIsNoAnswerOrABrokenOne) {
  struct Case {
    std::string name;
    std::string wire;
    std::optional<AnswerFault> fault;
  };
  const std::vector<Case> cases = {
      {"nothing", "", AnswerFault{FaultKind::empty_reply, "Empty reply from server"}},
      {"half a status line", "HTTP/1.1 200", AnswerFault{FaultKind::empty_reply, "Empty reply from server"}},
      {"only an interim head", "HTTP/1.1 100 Continue\r\n\r\n",
       AnswerFault{FaultKind::empty_reply, "Empty reply from server"}},
      {"half a head", "HTTP/1.1 200 OK\r\nx-a: 1\r\n", AnswerFault{FaultKind::incomplete_head, ""}},
      {"no HTTP at all", "hello", AnswerFault{FaultKind::unsupported, "Received HTTP/0.9 when not allowed"}},
      {"half a body", "HTTP/1.1 200 OK\r\ncontent-length: 9\r\n\r\nabc",
       AnswerFault{FaultKind::body, "transfer closed with 6 bytes remaining to read"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read got = read(c.wire, 0, true);
    EXPECT_FALSE(got.done);
    EXPECT_EQ(got.fault, c.fault);
  }
}

// None of these heads has its closing blank line, and no end of stream is reported, so the fault
// must come from the bytes alone. In "many lines" no single line passes 1024 bytes, but the sum
// does: 17 + 65 + 1005 = 1087.
TEST(AnswerReader, AHeadPastItsBoundsIsRefusedWithoutWaitingForItsEnd) {
  const HeadLimits limits{1024, 4};
  struct Case {
    std::string name;
    std::string wire;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"one endless line", "HTTP/1.1 200 OK\r\nx-big: " + std::string(4096, 'a'),
       "response head larger than the limit of 1024 bytes (server.max_header_bytes)"},
      {"many lines", "HTTP/1.1 200 OK\r\n" + std::string(60, 'x') + ": 1\r\n" + std::string(1000, 'y') + ": 2\r\n",
       "response head larger than the limit of 1024 bytes (server.max_header_bytes)"},
      {"too many fields", "HTTP/1.1 200 OK\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\ne: 5\r\n",
       "response head with more than 4 header fields (server.max_header_count)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read got = read(c.wire, 0, false, limits);
    EXPECT_EQ(got.fault, (AnswerFault{FaultKind::refused, c.reason}));
    EXPECT_EQ(got.status, 0U);
  }
}

// A dropped field is still consumed, so take_head returns the full size, and the fields around it
// survive.
TEST(AnswerReader, FieldsThatCouldSplitAHeadAreDroppedAndCounted) {
  AnswerReader reader({}, false);
  const std::string wire = "HTTP/1.1 200 OK\r\nx-before: 1\r\nx-ctl: \x01\x7f\r\nx-bad name: 1\r\nx-after: 2\r\n\r\n";
  EXPECT_EQ(reader.take_head(wire), wire.size());
  ASSERT_TRUE(reader.head_complete());
  EXPECT_EQ(reader.head().dropped_fields(), 2U);
  EXPECT_EQ(reader.head().first_dropped_name(), "x-ctl");
  const Headers headers = reader.take_headers();
  EXPECT_THAT(std::vector<Header>(headers.begin(), headers.end()),
              ::testing::ElementsAre(Header{"x-before", "1"}, Header{"x-after", "2"}));
}

// The byte counts as seen although take_head consumes nothing of it; a caller cannot tell from the
// consumed count whether an answer has begun.
TEST(AnswerReader, AnyByteOfAnAnswerIsNoted) {
  AnswerReader reader({}, false);
  EXPECT_FALSE(reader.any_byte());
  EXPECT_EQ(reader.take_head("H"), 0U);
  EXPECT_TRUE(reader.any_byte());
}

}  // namespace
}  // namespace keelgard::http::plain
