// A chat event stream arriving in pieces cut anywhere, written out as the
// Responses event stream: the same events whatever the cut, closed by
// "[DONE]" or by the stream's end, never by a stream cut off.

#include "translate/chat_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keelgard::translate {
namespace {

// The prefix is six bytes long, which the CRLF case below relies on when it drops it with
// substr(6).
std::string data(const std::string& json) { return "data: " + json + "\n\n"; }

// Both arguments are pasted in as raw JSON, so a finish reason must bring its own quotes, while
// the default is the JSON null of an answer still running.
std::string chunk_event(const std::string& delta, const std::string& finish = "null") {
  return data(R"({"id":"c9","object":"chat.completion.chunk","created":7,"model":"local-7b","choices":[{"index":0,)"
              R"("delta":)" + delta + R"(,"finish_reason":)" + finish + "}]}");
}

const std::string kUsage = data(R"({"id":"c9","choices":[],"usage":{"prompt_tokens":9,"completion_tokens":2}})");
// kUsage has to be defined first, since globals in one file are initialised in order of
// definition. The deltas add up to "Hello", and [DONE] is left out so that each case can add its
// own ending.
const std::string kText = chunk_event(R"({"role":"assistant","content":""})") + chunk_event(R"({"content":"Hel"})") +
                          chunk_event(R"({"content":"lo"})") + chunk_event("{}", R"("stop")") + kUsage;

// Cuts are ascending offsets into the whole stream: {3} on ten bytes feeds bytes 0 to 2, then 3 to
// 9. A smaller cut after a larger one would make the unsigned cut - from wrap round and feed the
// whole remainder.
std::string translate_in_pieces(const std::string& stream, const std::vector<std::size_t>& cuts, bool finish = true) {
  ChatStreamTranslation translation({});
  std::string events;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    auto piece = translation.feed(std::string_view(stream).substr(from, cut - from));
    EXPECT_TRUE(piece.has_value());
    if (piece) events += *piece;
    from = cut;
  }
  auto last = translation.feed(std::string_view(stream).substr(from));
  EXPECT_TRUE(last.has_value());
  if (last) events += *last;
  if (finish) {
    auto end = translation.finish();
    EXPECT_TRUE(end.has_value()) << end.error().reason;
    if (end) events += *end;
  }
  return events;
}

TEST(ChatStream, EveryCutGivesTheSameEvents) {
  const std::string stream = kText + "data: [DONE]\n\n";
  const std::string whole = translate_in_pieces(stream, {});
  // The comparisons below are all against this one output, so it must first be shown to hold a
  // closed answer with its usage; otherwise equally empty outputs would pass.
  ASSERT_NE(whole.find(R"("type":"response.completed")"), std::string::npos) << whole;
  ASSERT_NE(whole.find(R"("usage":{"input_tokens":9,)"), std::string::npos) << whole;
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    ASSERT_EQ(translate_in_pieces(stream, {cut}), whole) << "cut at " << cut;
  }
  // A cut at each offset makes every piece a single byte, so half-read input must survive many
  // calls, not just one.
  std::vector<std::size_t> every_byte;
  for (std::size_t cut = 1; cut < stream.size(); ++cut) every_byte.push_back(cut);
  EXPECT_EQ(translate_in_pieces(stream, every_byte), whole);
}

// What closes the answer, and what the translation passes over on the way.
TEST(ChatStream, ClosesOnceOnDoneOrAtTheEnd) {
  struct Case {
    const char* name;
    std::string stream;
    bool finished;          // the chat stream ended in full
    std::size_t completed;  // "response.completed" events
    std::string delta;      // the text deltas, in order
  };
  const std::vector<Case> cases = {
      {"done", kText + "data: [DONE]\n\n", true, 1, "Hello"},
      {"end_without_done", kText, true, 1, "Hello"},
      {"last_line_without_line_feed", kText + "data: [DONE]", true, 1, "Hello"},
      {"data_after_done_ignored", kText + "data: [DONE]\n\n" + chunk_event(R"({"content":"late"})"), true, 1, "Hello"},
      {"crlf_comments_event_names_and_no_blank",
       ": keep-alive\r\nevent: message\r\ndata:" + chunk_event(R"({"content":"Hi"})").substr(6) + "data: [DONE]\r\n\r\n",
       true, 1, "Hi"},
      {"cut_off_mid_way", chunk_event(R"({"content":"Hel"})") + "data: {\"id\":\"c9\",\"cho", false, 0, "Hel"},
  };
  for (const Case& c : cases) {
    // finish() is called after [DONE] too, so a count of 1 shows that it adds no second closing
    // event. The stream cut off mid way skips it and must show none.
    const std::string events = translate_in_pieces(c.stream, {c.stream.size() / 2}, c.finished);
    std::size_t completed = 0;
    for (std::size_t at = events.find("event: response.completed\n"); at != std::string::npos;
         at = events.find("event: response.completed\n", at + 1)) {
      ++completed;
    }
    EXPECT_EQ(completed, c.completed) << c.name << "\n" << events;
    std::string deltas;
    // The event that closes the text has "text" after its content index, not "delta", so the full
    // text is not added again. Reading up to the next quote works because these texts contain no
    // escaped quotes.
    const std::string marker = R"(,"content_index":0,"delta":")";
    for (std::size_t at = events.find(marker); at != std::string::npos; at = events.find(marker, at + 1)) {
      const std::size_t start = at + marker.size();
      deltas += events.substr(start, events.find('"', start) - start);
    }
    EXPECT_EQ(deltas, c.delta) << c.name;
  }
}

TEST(ChatStream, ALineBeyondTheLimitIsNoStreamToTranslate) {
  ChatStreamTranslation translation({});
  ASSERT_TRUE(translation.feed("data: {\"choices\":[{\"delta\":{\"content\":\"").has_value());
  // This piece alone is exactly kMaxLine bytes. The line passes the limit only because the 39
  // bytes of the first call, which had no line feed, count towards it.
  const std::string endless(ChatStreamTranslation::kMaxLine, 'a');
  const auto refused = translation.feed(endless);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().reason.starts_with("chat stream: a line longer than")) << refused.error().reason;
}

// What is no chat stream is refused as soon as it shows, naming why; the
// answer is then ended as failed, keeping what the client was already given.
TEST(ChatStream, WhatIsNoChatStreamIsRefusedNamingWhy) {
  struct Case {
    const char* name;
    std::string stream;
    bool refused_while_fed;  // else only at the end
    std::string reason;
  };
  // Neither JSON body ends in a line feed, so the refusal cannot wait for a complete line. The
  // chunk without a finish reason is sound in itself, so only finish() can tell that the answer is
  // incomplete.
  const std::vector<Case> cases = {
      {"one JSON body", R"({"id":"c9","choices":[{"message":{"content":"hello"}}]})", true,
       "chat stream: the answer is one JSON body, not an event stream"},
      {"one JSON body after blank lines", "\r\n  [1]", true,
       "chat stream: the answer is one JSON body, not an event stream"},
      {"data that is no JSON", "data: hello\n\n", true, "chat stream: an event whose data is not a JSON object"},
      {"data cut inside its JSON", "data: {\"id\":\"c9\",\"cho\n\n", true,
       "chat stream: an event whose data is not a JSON object"},
      {"no end and no finish reason", chunk_event(R"({"content":"Hel"})"), false,
       "chat stream: it ended without [DONE] or a finish reason"},
      {"no data at all", ": keep-alive\n\nevent: ping\n\n", false, "chat stream: the answer is not an event stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatStreamTranslation translation({});
    auto fed = translation.feed(c.stream);
    if (c.refused_while_fed) {
      ASSERT_FALSE(fed.has_value());
      EXPECT_EQ(fed.error().reason, c.reason);
      continue;
    }
    ASSERT_TRUE(fed.has_value()) << fed.error().reason;
    const auto end = translation.finish();
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(end.error().reason, c.reason);
  }
}

TEST(ChatStream, AFailedAnswerKeepsWhatCameBeforeAndNeverCompletes) {
  ChatStreamTranslation translation({});
  // The good chunk and the bad one share a single call. That call returns only the error, so the
  // events already made for "Hel" have to come out of fail() below.
  const auto refused = translation.feed(chunk_event(R"({"role":"assistant","content":"Hel"})") + "data: garbage\n\n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(translation.has_written());
  const std::string events = translation.fail(refused.error().reason);
  EXPECT_NE(events.find(R"("delta":"Hel")"), std::string::npos) << events;
  EXPECT_NE(events.find("event: response.failed\n"), std::string::npos) << events;
  EXPECT_NE(events.find(R"("error":{"code":"server_error","message":"The local model's answer could not be read )"
                        R"x((chat stream: an event whose data is not a JSON object)"}})x"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find(R"("output":[{"type":"message")"), std::string::npos) << "the words said stay said";
  EXPECT_EQ(events.find("response.completed"), std::string::npos) << events;
  // Input after the end gives an empty value, not an error, so a caller may go on feeding what
  // still arrives.
  EXPECT_EQ(*translation.feed("data: [DONE]\n\n"), "") << "nothing after the end";
}

TEST(ChatStream, ARefusalBeforeAnyEventHasWrittenNothing) {
  ChatStreamTranslation translation({});
  ASSERT_FALSE(translation.feed(R"({"choices":[]})").has_value());
  EXPECT_FALSE(translation.has_written());
}

}  // namespace
}  // namespace keelgard::translate
