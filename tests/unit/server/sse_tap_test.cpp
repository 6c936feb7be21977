/*
 * Feeds scripted upstream bodies through an SseTapStream and checks what comes out on three sides:
 * the chunks the client pulls, the token counts added to a shared Stats, and the line logged when
 * the stream ends. The fixture owns the io_context and the Stats, builds taps over a scripted body
 * and pulls them until an end or an error. Tests that loop over cases put a fresh Stats in place
 * before building the next tap, since a tap is given the record current at that moment. Log
 * captures are opened before the tap runs, so that they see its closing line.
 */
#include "server/sse_tap.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <deque>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/run_awaitable.hpp"

namespace keelgard::server {
namespace {

using ::testing::HasSubstr;

// An upstream body that yields a fixed script of chunks and errors, then the end.
class ScriptedBody final : public http::BodyStream {
 public:
  // Moving the chunks keeps their heap buffers, which the test comparing data addresses depends
  // on; a copy here would fail it whatever the tap did.
  explicit ScriptedBody(std::vector<http::BodyChunk> items)
      : items_(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())) {}

  boost::asio::awaitable<http::BodyChunk> next() override {
    // This becomes a success holding an empty optional, which means the end of the body; a failure
    // is the unexpected side of the same type. Further calls give the end again.
    if (items_.empty()) co_return std::nullopt;
    http::BodyChunk item = std::move(items_.front());
    items_.pop_front();
    co_return std::move(item);
  }

 private:
  std::deque<http::BodyChunk> items_;
};

// Copies the texts, so a caller can still compare its own list with what arrived after the tap has
// consumed the chunks.
std::vector<http::BodyChunk> chunks_of(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

// The last member lists the underlying causes; the failure test expects them in the log after the
// message, joined by an arrow.
http::ClientError failure(http::ClientErrorKind kind) {
  return http::ClientError{kind, "error reading a body from connection", {"connection reset by peer"}};
}

// What a client pulling the tap to its end receives.
struct Drained {
  std::vector<std::string> chunks;
  // Unset after a normal end. After a failure the chunks received before it are still in the list
  // above.
  std::optional<http::ClientError> error;
};

class SseTapTest : public ::testing::Test {
 protected:
  // The tap shares the fixture's current Stats, so a test that wants counts from zero must replace
  // stats_ before calling this.
  SseTapStream make_tap(std::vector<http::BodyChunk> items, bool is_local = false) {
    return SseTapStream(std::make_unique<ScriptedBody>(std::move(items)), stats_, "gpt-4o", is_local);
  }

  // Pulls from wherever the tap stands, so a test may take some chunks by hand first. If the
  // coroutine does not finish, the test is marked failed and an empty result is returned instead
  // of reading a missing value. An exception from the tap leaves through here, as the cancellation
  // test needs.
  Drained drain(SseTapStream& tap) {
    auto drained = testing::run_awaitable(io_, pull_all(tap));
    if (!drained) ADD_FAILURE() << "the tap did not finish";
    return drained.value_or(Drained{});
  }

  Drained drain(std::vector<http::BodyChunk> items, bool is_local = false) {
    auto tap = make_tap(std::move(items), is_local);
    return drain(tap);
  }

  // Copies the whole record inside the guard's read, so the assertions work on a snapshot and not
  // on a reference kept past the guarded access.
  Stats stats() const {
    return stats_->read([](const Stats& s) { return s; });
  }

  // Tells three results apart: an error is kept and ends the loop, an empty optional ends it
  // without one, and anything else is a chunk. An empty string is still a chunk, not the end. The
  // tap is held by reference and must outlive the coroutine.
  static boost::asio::awaitable<Drained> pull_all(SseTapStream& tap) {
    Drained out;
    for (;;) {
      auto item = co_await tap.next();
      if (!item) {
        out.error = item.error();
        co_return out;
      }
      if (!item->has_value()) co_return out;
      out.chunks.push_back(std::move(**item));
    }
  }

  boost::asio::io_context io_;
  std::shared_ptr<Guarded<Stats>> stats_ = std::make_shared<Guarded<Stats>>();
};

// One content event with no usage, so it adds bytes but no tokens. The doubled braces are fmt's
// escapes for single ones, and the blank line ends the event.
std::string delta_event(int i) {
  return fmt::format(
      "data: {{\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,"
      "\"model\":\"gpt-4o\",\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"token {}\"}},"
      "\"finish_reason\":null}}]}}\n\n",
      i);
}

// The form that reports usage: the choices are empty and the total is the sum, so 11 and 22 give
// 33.
std::string usage_event(int prompt, int completion) {
  return fmt::format(
      "data: {{\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[],"
      "\"usage\":{{\"prompt_tokens\":{},\"completion_tokens\":{},\"total_tokens\":{}}}}}\n\n",
      prompt, completion, prompt + completion);
}

// --- the tap -----------------------------------------------------------------

TEST_F(SseTapTest, PassesEveryChunkOnAsTheSameBytes) {
  const std::vector<std::string> sent = {": keep-alive\n\n", delta_event(1), "event: x\nid: 7\n", usage_event(11, 22),
                                         "data: [DONE]\n\n"};
  auto items = chunks_of(sent);
  // Taken from the second chunk because it is long enough to live on the heap, where a move keeps
  // the address. The short first chunk may sit inside the string object itself, and its address
  // would change even when moved.
  const char* first_bytes = (*items[1])->data();
  auto tap = make_tap(std::move(items));

  auto first = testing::run_awaitable(io_, tap.next());
  ASSERT_TRUE(first && *first && first->value());
  EXPECT_EQ(**first.value(), sent[0]);
  auto second = testing::run_awaitable(io_, tap.next());
  ASSERT_TRUE(second && *second && second->value());
  EXPECT_EQ((*second)->value().data(), first_bytes) << "the chunk was copied instead of handed on";

  // Two chunks were already taken from this tap, so the rest must start at the third.
  const auto rest = drain(tap);
  EXPECT_EQ(rest.chunks, std::vector<std::string>(sent.begin() + 2, sent.end()));
  EXPECT_FALSE(rest.error);

  const auto s = stats();
  EXPECT_EQ(s.remote_stream.input_tokens, 11U);
  EXPECT_EQ(s.remote_stream.output_tokens, 22U);
  EXPECT_EQ(s.models.at("gpt-4o").usage.input_tokens, 11U);
  EXPECT_EQ(s.models.at("gpt-4o").usage.output_tokens, 22U);
  EXPECT_EQ(s.stream_mid_errors, 0U);
}

// The two usage lines add up to 5 + 0 prompt and 7 + 3 completion tokens. The second has no space
// after the colon and a prompt count of zero, and must still be counted.
TEST_F(SseTapTest, LinesSplitAnywhereAcrossChunksCountTheSame) {
  for (const std::string eol : {"\n", "\r\n"}) {
    std::string stream = "data: " + std::string(R"({"choices":[{"delta":{"content":"hi"}}]})") + eol + eol +
                         R"(data: {"usage":{"prompt_tokens":5,"completion_tokens":7}})" + eol + eol +
                         R"(data:{"usage":{"prompt_tokens":0,"completion_tokens":3}})" + eol + eol +
                         "data: [DONE]" + eol + eol;
    // The first and last splits produce an empty chunk, which has to reach the client like the
    // others. The splits between fall inside the field name, the JSON and the CR LF pair.
    for (std::size_t split = 0; split <= stream.size(); ++split) {
      stats_ = std::make_shared<Guarded<Stats>>();
      const std::vector<std::string> sent = {stream.substr(0, split), stream.substr(split)};
      EXPECT_EQ(drain(chunks_of(sent)).chunks, sent);
      const auto s = stats();
      ASSERT_EQ(s.remote_stream.input_tokens, 5U) << "split at " << split << " eol size " << eol.size();
      ASSERT_EQ(s.remote_stream.output_tokens, 10U) << "split at " << split << " eol size " << eol.size();
    }
    stats_ = std::make_shared<Guarded<Stats>>();
    std::vector<std::string> bytes;
    // One byte per chunk makes the tap assemble each line over many calls, not just two.
    for (const char c : stream) bytes.emplace_back(1, c);
    drain(chunks_of(bytes));
    EXPECT_EQ(stats().remote_stream.input_tokens, 5U);
    EXPECT_EQ(stats().remote_stream.output_tokens, 10U);
  }
}

// The flag moves the sums 2 + 4 and 3 + 5 between the local and the remote stream totals, while
// the per-model entry gets them either way. Usage does not count as a request, so stream_requests
// stays zero.
TEST_F(SseTapTest, LocalFlagChoosesTheTotals) {
  for (const bool is_local : {false, true}) {
    stats_ = std::make_shared<Guarded<Stats>>();
    drain(chunks_of({usage_event(2, 3), usage_event(4, 5)}), is_local);
    const auto s = stats();
    EXPECT_EQ(s.llm_stream.input_tokens, is_local ? 6U : 0U);
    EXPECT_EQ(s.llm_stream.output_tokens, is_local ? 8U : 0U);
    EXPECT_EQ(s.remote_stream.input_tokens, is_local ? 0U : 6U);
    EXPECT_EQ(s.remote_stream.output_tokens, is_local ? 0U : 8U);
    EXPECT_EQ(s.models.at("gpt-4o").usage.input_tokens, 6U);
    EXPECT_EQ(s.models.at("gpt-4o").usage.output_tokens, 8U);
    EXPECT_EQ(s.models.at("gpt-4o").stream_requests, 0U);
  }
}

TEST_F(SseTapTest, CarriesAtMost64KiBOfAnUnfinishedLine) {
  // A junk line of `junk` bytes without its line feed, then a usage line. While
  // the junk is carried, the usage text only ends the junk line; once it has
  // been dropped, the usage text starts a line of its own.
  struct Case {
    std::vector<std::size_t> junk_pieces;
    bool usage_counted;
  };
  // The limit is 65,536 bytes and a line of exactly that length is still carried. The pairs show
  // that it applies to the accumulated line and not to one chunk: 40,000 + 25,536 just fits, one
  // byte more does not.
  const std::vector<Case> cases = {
      {{SseTapStream::kMaxCarriedLine}, false},
      {{SseTapStream::kMaxCarriedLine + 1}, true},
      {{40'000, 25'536}, false},
      {{40'000, 25'537}, true},
      {{70'000, 10}, false},  // dropped, then a new 10-byte partial line begins
  };
  for (const auto& c : cases) {
    stats_ = std::make_shared<Guarded<Stats>>();
    std::vector<std::string> sent;
    for (const auto piece : c.junk_pieces) sent.emplace_back(piece, 'x');
    sent.push_back(R"(data: {"usage":{"prompt_tokens":1,"completion_tokens":2}})" "\n");
    // Dropping a carried line affects the counting alone; the client still gets the junk in full.
    EXPECT_EQ(drain(chunks_of(sent)).chunks, sent);
    EXPECT_EQ(stats().remote_stream.output_tokens, c.usage_counted ? 2U : 0U) << "pieces " << c.junk_pieces.size();
  }
}

// The line is longer than the carry limit but arrives in one chunk with its line feed, so it is
// never an unfinished line and its usage counts.
TEST_F(SseTapTest, LongCompleteLinesAreStillRead) {
  const std::string padding(100'000, 'a');
  const std::string line =
      R"(data: {"pad":")" + padding + R"(","usage":{"prompt_tokens":8,"completion_tokens":9}})" "\n";
  drain(chunks_of({line}));
  EXPECT_EQ(stats().remote_stream.input_tokens, 8U);
}

// Without a line feed the usage is never read, even though its JSON is complete, and the model
// gets no entry at all.
TEST_F(SseTapTest, PartialLineAtTheEndIsNotExamined) {
  drain(chunks_of({R"(data: {"usage":{"prompt_tokens":1,"completion_tokens":2}})"}));
  EXPECT_TRUE(stats().models.empty());
}

TEST_F(SseTapTest, EndIsLoggedWithEveryByteReceived) {
  testing::LogCapture log;
  const std::vector<std::string> sent = {": comment\n", delta_event(1), usage_event(1, 1)};
  // Comment lines count too: the logged figure is bytes received, not bytes of data events.
  const auto total = sent[0].size() + sent[1].size() + sent[2].size();
  drain(chunks_of(sent));

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].level, spdlog::level::info);
  EXPECT_EQ(lines[0].target, "keelgard::server");
  // The match stops after "0." because the fraction varies; it holds as long as the run takes
  // under a second.
  EXPECT_THAT(lines[0].message, HasSubstr("Stream complete (model=gpt-4o elapsed=0."));
  EXPECT_THAT(lines[0].message, HasSubstr(fmt::format("s bytes={})", total)));
}

// The kind of the error sets the two logged flags, and a body error leaves both false. The client
// must get the same error object content, after the two good chunks.
TEST_F(SseTapTest, UpstreamFailureIsLoggedCountedAndPassedOn) {
  struct Case {
    http::ClientErrorKind kind;
    std::string flags;
  };
  for (const auto& c : {Case{http::ClientErrorKind::timeout, "connect=false timeout=true"},
                        Case{http::ClientErrorKind::connect, "connect=true timeout=false"},
                        Case{http::ClientErrorKind::body, "connect=false timeout=false"}}) {
    testing::LogCapture log;
    stats_ = std::make_shared<Guarded<Stats>>();
    std::vector<http::BodyChunk> items = chunks_of({delta_event(1), usage_event(3, 4)});
    items.push_back(std::unexpected(failure(c.kind)));
    const auto bytes = delta_event(1).size() + usage_event(3, 4).size();

    const auto drained = drain(std::move(items));
    EXPECT_EQ(drained.chunks.size(), 2U);
    ASSERT_TRUE(drained.error);
    EXPECT_EQ(*drained.error, failure(c.kind));

    const auto s = stats();
    EXPECT_EQ(s.stream_mid_errors, 1U);
    EXPECT_EQ(s.remote_stream.input_tokens, 3U) << "usage seen before the failure still counts";

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_THAT(lines[0].message, HasSubstr("Stream mid-response disconnect (model=gpt-4o elapsed=0."));
    EXPECT_THAT(lines[0].message,
                HasSubstr(fmt::format("s bytes={} {}): error reading a body from connection \u2192 "
                                      "connection reset by peer",
                                      bytes, c.flags)));
    // A failed stream gets the error line in place of the completion line, not in addition to it.
    EXPECT_EQ(log.count("Stream complete"), 0U);
  }
}

// An upstream body whose wait is cancelled after its chunks, as the HTTP
// client's is when our own client goes away.
class CancelledBody final : public http::BodyStream {
 public:
  explicit CancelledBody(std::vector<std::string> chunks) : chunks_(chunks.begin(), chunks.end()) {}

  boost::asio::awaitable<http::BodyChunk> next() override {
    // Thrown rather than returned as an unexpected value, so the tap meets it as an exception and
    // not as an upstream failure.
    if (chunks_.empty()) throw boost::system::system_error(boost::asio::error::operation_aborted);
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    co_return chunk;
  }

 private:
  std::deque<std::string> chunks_;
};

TEST_F(SseTapTest, CancelledTransferIsPassedOnSilently) {
  testing::LogCapture log;
  SseTapStream tap(std::make_unique<CancelledBody>(std::vector<std::string>{delta_event(1)}), stats_, "gpt-4o",
                   false);
  // EXPECT_THROW checks just the type, so the inner handler checks the code and rethrows for the
  // outer check.
  EXPECT_THROW(
      {
        try {
          drain(tap);
        } catch (const boost::system::system_error& e) {
          EXPECT_EQ(e.code(), boost::asio::error::operation_aborted);
          throw;
        }
      },
      boost::system::system_error);
  EXPECT_EQ(stats().stream_mid_errors, 0U);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SseTapTest, DroppedBeforeTheEndLeavesNoTrace) {
  // The inner scope destroys the tap after one chunk, before the checks. The usage event is never
  // pulled, so no model entry may appear.
  testing::LogCapture log;
  {
    auto tap = make_tap(chunks_of({delta_event(1), delta_event(2), usage_event(1, 2)}));
    auto first = testing::run_awaitable(io_, tap.next());
    ASSERT_TRUE(first && *first && first->has_value());
  }
  EXPECT_TRUE(log.lines().empty());
  const auto s = stats();
  EXPECT_TRUE(s.models.empty());
  EXPECT_EQ(s.stream_mid_errors, 0U);
}

// The line feed must appear as the four characters \x0a, since a raw one would break the entry in
// two. The empty script ends at the first pull, leaving just the closing line in the log.
TEST_F(SseTapTest, ControlBytesInTheModelNameStayOnOneLine) {
  testing::LogCapture log;
  SseTapStream tap(std::make_unique<ScriptedBody>(std::vector<http::BodyChunk>{}), stats_, "evil\nmodel", false);
  drain(tap);
  ASSERT_EQ(log.lines().size(), 1U);
  EXPECT_THAT(log.lines()[0].message, HasSubstr("model=evil\\x0amodel "));
}

}  // namespace
}  // namespace keelgard::server
