/*
 * Checks how BodyDecoder picks a framing from status and fields, how it turns wire bytes into body
 * bytes, and which fault a broken body ends in. The decode() helper plays the connection: it
 * appends each read to a buffer, lets the decoder consume from the front and keeps the rest for
 * the next round. Its sum of consumed bytes shows where the decoder found the body's end, so bytes
 * of a following answer can be told apart. Framing by the end of the stream needs end_of_stream
 * before the body counts as done.
 */
#include "http/plain/body_decoder.hpp"

#include <gtest/gtest.h>

#include "fault_printing.hpp"
#include "support/header_list.hpp"

namespace keelgard::http::plain {
namespace {

using keelgard::testing::header_list;
using Framing = BodyDecoder::Framing;

struct Decoded {
  std::string body;
  std::size_t used = 0;
  bool done = false;
  std::optional<AnswerFault> fault;
};

// Feeds `bytes` in pieces of `step` (the whole at once for 0), as reads would.
Decoded decode(BodyDecoder decoder, std::string_view bytes, std::size_t step, bool then_eof = false) {
  Decoded out;
  std::string pending;
  // Goes on feeding after the body is done, so a decoder that took bytes of the next answer would
  // show in used. Empty input never reaches the decoder, which for Framing::none must therefore be
  // done from the start.
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = step == 0 ? bytes.size() : std::min(step, bytes.size() - at);
    pending.append(bytes.substr(at, n));
    at += n;
    // The decoder appends to out.body and returns how many wire bytes it consumed. For chunked
    // framing that is more than it appended, since size lines and line ends are consumed too.
    const std::size_t used = decoder.decode(pending, out.body);
    out.used += used;
    pending.erase(0, used);
  }
  if (then_eof) decoder.end_of_stream();
  out.done = decoder.done();
  out.fault = decoder.fault();
  return out;
}

// Status 204, 304 and a HEAD request rule out a body before any field is looked at. After that
// chunked, if it is the last coding in any letter case, beats a length; another last coding leaves
// the end of the stream as the only mark.
TEST(BodyDecoder, FramingFollowsTheAnswerAsCurlReadsIt) {
  struct Case {
    std::string name;
    unsigned status;
    Headers headers;
    bool head_request;
    std::optional<Framing> framing;  // none: refused
  };
  const std::vector<Case> cases = {
      {"length", 200, header_list({{"content-length", "12"}}), false, Framing::length},
      {"the last length counts", 200, header_list({{"content-length", "2"}, {"content-length", "3"}}), false,
       Framing::length},
      {"a list of lengths", 200, header_list({{"content-length", "2, 2"}}), false, Framing::length},
      {"chunked wins over a length", 200, header_list({{"content-length", "99"}, {"transfer-encoding", "chunked"}}),
       false, Framing::chunked},
      {"chunked last of several codings", 200, header_list({{"transfer-encoding", "gzip, Chunked"}}), false,
       Framing::chunked},
      {"another coding: until the end", 200, header_list({{"transfer-encoding", "gzip"}}), false, Framing::until_close},
      {"nothing said: until the end", 200, {}, false, Framing::until_close},
      {"204", 204, header_list({{"content-length", "5"}}), false, Framing::none},
      {"304", 304, header_list({{"transfer-encoding", "chunked"}}), false, Framing::none},
      {"HEAD", 200, header_list({{"content-length", "5"}}), true, Framing::none},
      {"a length that is no number", 200, header_list({{"content-length", "abc"}}), false, std::nullopt},
      {"a negative length", 200, header_list({{"content-length", "-5"}}), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerFault fault;
    const auto decoder = BodyDecoder::for_answer(c.status, c.headers, c.head_request, fault);
    // Must stop the test on a mismatch, because the branch below dereferences c.framing on the
    // strength of it.
    ASSERT_EQ(decoder.has_value(), c.framing.has_value());
    if (decoder) {
      EXPECT_EQ(decoder->framing(), *c.framing);
    } else {
      EXPECT_EQ(fault, (AnswerFault{FaultKind::weird_head, "Invalid Content-Length: value"}));
    }
  }
}

// The first chunked case joins "hello", a one-space chunk with an ignored extension, and "world!"
// into 12 bytes, and the trailer field is consumed with the end. Reads of 1 and 3 bytes split size
// lines and line ends.
TEST(BodyDecoder, DecodesEveryFramingWhateverTheReadsLookLike) {
  struct Case {
    std::string name;
    Framing framing;
    std::uint64_t length;
    std::string wire;
    std::string body;
    std::size_t left_over;  // bytes past the body's end
  };
  const std::vector<Case> cases = {
      {"length", Framing::length, 5, "hello", "hello", 0},
      {"length, then the next answer", Framing::length, 2, "okHTTP/1.1", "ok", 8},
      {"chunked", Framing::chunked, 0, "5\r\nhello\r\n1;ext=1\r\n \r\n6\r\nworld!\r\n0\r\nx-trailer: 1\r\n\r\n",
       "hello world!", 0},
      {"chunked, then more", Framing::chunked, 0, "2\r\nok\r\n0\r\n\r\nXY", "ok", 2},
      {"no body", Framing::none, 0, "", "", 0},
  };
  for (const auto& c : cases) {
    for (const std::size_t step : {0, 1, 3}) {
      SCOPED_TRACE(c.name + " in reads of " + std::to_string(step));
      const Decoded decoded = decode(BodyDecoder(c.framing, c.length), c.wire, step);
      EXPECT_EQ(decoded.body, c.body);
      EXPECT_TRUE(decoded.done);
      EXPECT_EQ(decoded.fault, std::nullopt);
      // For "okHTTP/1.1" the decoder uses 2 of 10 bytes and must leave 8, however often they are
      // offered again.
      EXPECT_EQ(c.wire.size() - decoded.used, c.left_over);
    }
  }
  // Kept out of the table because this framing is done only once the end of the stream is
  // reported.
  const Decoded until_close = decode(BodyDecoder(Framing::until_close), "all of it", 2, true);
  EXPECT_EQ(until_close.body, "all of it");
  EXPECT_TRUE(until_close.done);
}

// Bytes decoded before the break are still delivered, and done stays false. A cut length body
// names what is lacking, 10 - 3 = 7, while a cut chunked body gives no count, even with 3 of 10
// bytes of a chunk there. A size of more than 16 hex digits does not fit into 64 bits.
TEST(BodyDecoder, ABrokenBodyFailsInCurlsWords) {
  struct Case {
    std::string name;
    Framing framing;
    std::uint64_t length;
    std::string wire;
    bool eof;
    std::string body;  // what came before the break
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"length cut off", Framing::length, 10, "abc", true, "abc", "transfer closed with 7 bytes remaining to read"},
      {"chunked cut off", Framing::chunked, 0, "3\r\nabc\r\n", true, "abc",
       "transfer closed with outstanding read data remaining"},
      {"chunked cut inside a chunk", Framing::chunked, 0, "a\r\nabc", true, "abc",
       "transfer closed with outstanding read data remaining"},
      {"no chunk size", Framing::chunked, 0, "zz\r\nabc\r\n", false, "",
       "Illegal or missing hexadecimal sequence in chunked-encoding"},
      {"a chunk not ended by CRLF", Framing::chunked, 0, "2\r\nokXX0\r\n\r\n", false, "ok",
       "Malformed encoding found in chunked-encoding"},
      {"a size too long to hold", Framing::chunked, 0, "fffffffffffffffffff\r\nok\r\n", false, "",
       "Too long hexadecimal number in chunked-encoding"},
      {"no size after a chunk", Framing::chunked, 0, "2\r\nok\r\nzz\r\n", false, "ok",
       "Illegal or missing hexadecimal sequence in chunked-encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = decode(BodyDecoder(c.framing, c.length), c.wire, 0, c.eof);
    EXPECT_EQ(decoded.body, c.body);
    EXPECT_FALSE(decoded.done);
    EXPECT_EQ(decoded.fault, (AnswerFault{FaultKind::body, c.fault}));
  }
}

// received() counts decoded bytes, not wire bytes: the chunked input has 13 bytes on the wire and
// 5 of body, and the second chunk counts before its line end has come. Chunked framing announces
// no total.
TEST(BodyDecoder, CountsWhatCameAndWhatWasAnnounced) {
  BodyDecoder decoder(Framing::length, 10);
  std::string body;
  decoder.decode("abc", body);
  EXPECT_EQ(decoder.received(), 3U);
  EXPECT_EQ(decoder.announced(), std::optional<std::uint64_t>(10));
  BodyDecoder chunked(Framing::chunked);
  chunked.decode("3\r\nabc\r\n2\r\nde", body);
  EXPECT_EQ(chunked.received(), 5U);
  EXPECT_EQ(chunked.announced(), std::nullopt);
}

}  // namespace
}  // namespace keelgard::http::plain
