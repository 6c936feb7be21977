/*
 * Checks how token counts are taken from upstream answers, either a whole JSON body or an event
 * stream read line by line. UsageReader gives all counts of a body at once. StreamUsage remembers
 * what it has reported and gives only what a line adds, so the sum over a stream equals the final
 * totals. The helper counted() cuts a stream into chunks, puts the lines together again and builds
 * that sum.
 */
#include "dialects/messages/usage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keelgard::dialects::messages {
namespace {

using usage::TokenCounts;

// ---- whole answers -----------------------------------------------------------

struct AnswerCase {
  const char* name;
  std::string body;
  // std::nullopt is for a body that is not JSON. Valid JSON without usage gives zeros instead.
  std::optional<TokenCounts> counts;
};

class UsageInAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(UsageInAnswer, CountsWhatTheAnswerReports) { EXPECT_EQ(UsageReader().in_answer(GetParam().body), GetParam().counts); }

// The counts stand in the order input, output, cache reads, cache writes, so the body with 100
// written and 2000 read expects {3, 7, 2000, 100}. A value that is not a plain unsigned integer
// adds nothing and does not spoil its neighbours: 3.0, -1 and "5" all leave zero. The same goes
// for 18446744073709551616, one more than 64 bits can hold, which neither wraps nor stops at the
// maximum.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageInAnswer,
    ::testing::Values(
        AnswerCase{"plain",
                   R"({"id":"msg_1","type":"message","role":"assistant","content":[{"type":"text","text":"hi"}],)"
                   R"("stop_reason":"end_turn","usage":{"input_tokens":12,"output_tokens":5}})",
                   TokenCounts{12, 5}},
        AnswerCase{"cache_reads_and_writes_apart_from_input",
                   R"({"usage":{"input_tokens":3,"cache_creation_input_tokens":100,"cache_read_input_tokens":2000,)"
                   R"("output_tokens":7,"service_tier":"standard"}})",
                   TokenCounts{3, 7, 2000, 100}},
        AnswerCase{"null_cache_fields_count_nothing",
                   R"({"usage":{"input_tokens":3,"cache_creation_input_tokens":null,"output_tokens":1}})",
                   TokenCounts{3, 1}},
        AnswerCase{"counts_that_are_not_plain_integers",
                   R"({"usage":{"input_tokens":3.0,"output_tokens":-1,"cache_read_input_tokens":"5"}})",
                   TokenCounts{0, 0}},
        AnswerCase{"usage_inside_content_is_not_the_answers",
                   R"({"content":[{"type":"text","text":"x","usage":{"input_tokens":9}}],"usage":{"output_tokens":2}})",
                   TokenCounts{0, 2}},
        AnswerCase{"escaped_key", R"({"\u0075sage":{"input_tokens":4,"output_tokens":4}})", TokenCounts{4, 4}},
        AnswerCase{"error_body_counts_nothing", R"({"type":"error","error":{"type":"overloaded_error"}})",
                   TokenCounts{0, 0}},
        AnswerCase{"json_but_not_an_object", "[1,2]", TokenCounts{0, 0}},
        AnswerCase{"largest_count", R"({"usage":{"input_tokens":18446744073709551615,"output_tokens":0}})",
                   TokenCounts{18446744073709551615ULL, 0}},
        AnswerCase{"beyond_64_bits_counts_nothing", R"({"usage":{"input_tokens":18446744073709551616}})",
                   TokenCounts{0, 0}},
        // A valid float too long for the quick checking pass: the parser judges the text.
        AnswerCase{"long_float_left_to_the_parser",
                   R"({"usage":{"input_tokens":6,"output_tokens":1},"score":0.)" + std::string(150, '1') + "}",
                   TokenCounts{6, 1}},
        AnswerCase{"not_json", "upstream said no", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- event streams -----------------------------------------------------------

// The finder is handed lines as the tap splits them: at line feeds, a
// carriage return before one dropped. This splits `stream` that way after
// cutting it into chunks at `cuts`, and adds up what the finder reports.
TokenCounts counted(std::string_view stream, const std::vector<std::size_t>& cuts) {
  StreamUsage usage;
  TokenCounts total{0, 0};
  // Holds the start of a line until a later chunk brings its line feed.
  std::string carried;
  std::size_t from = 0;
  auto feed = [&](std::string_view chunk) {
    carried.append(chunk);
    std::size_t end;
    while ((end = carried.find('\n')) != std::string::npos) {
      // Points into carried, so the line has to be used before the erase below moves the bytes.
      std::string_view line(carried.data(), end);
      if (line.ends_with('\r')) line.remove_suffix(1);
      // An empty result means that the line added nothing, and the total stays as it is.
      if (const auto added = usage.in_line(line)) total += *added;
      carried.erase(0, end + 1);
    }
  };
  // The cuts must rise and stay within the stream, as cut - from is unsigned and would wrap
  // otherwise.
  for (const std::size_t cut : cuts) {
    feed(stream.substr(from, cut - from));
    from = cut;
  }
  // Feeds what follows the last cut, or the whole stream if there are none. Text after the last
  // line feed stays in carried and is not counted.
  feed(stream.substr(from));
  return total;
}

// The usage sits inside "message" in message_start but at the top level in message_delta. The text
// delta holds the word usage both plain and escaped, as a decoy that must not be counted.
constexpr std::string_view kStream =
    "event: message_start\r\n"
    "data: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":\"message\",\"role\":\"assistant\","
    "\"content\":[],\"model\":\"claude-x\",\"usage\":{\"input_tokens\":25,\"cache_creation_input_tokens\":0,"
    "\"cache_read_input_tokens\":1000,\"output_tokens\":1}}}\r\n"
    "\r\n"
    "event: content_block_start\r\n"
    "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\r\n"
    "\r\n"
    "event: ping\r\n"
    "data: {\"type\": \"ping\"}\r\n"
    "\r\n"
    "event: content_block_delta\r\n"
    "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"usage is \\u0075sage\"}}\r\n"
    "\r\n"
    "event: content_block_stop\r\n"
    "data: {\"type\":\"content_block_stop\",\"index\":0}\r\n"
    "\r\n"
    "event: message_delta\r\n"
    "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\",\"stop_sequence\":null},"
    "\"usage\":{\"output_tokens\":15}}\r\n"
    "\r\n"
    "event: message_stop\r\n"
    "data: {\"type\":\"message_stop\"}\r\n"
    "\r\n";

TEST(StreamUsage, InputFromTheStartOutputFromTheFinalDelta) {
  // The first event reports 1 output token and the last one 15 in total, so the reader adds 14
  // there. The extra parentheses keep the macro from splitting its arguments at the commas in the
  // braces.
  EXPECT_EQ(counted(kStream, {}), (TokenCounts{25, 15, 1000, 0}));
}

TEST(StreamUsage, SameCountsWhereverTheChunksAreCut) {
  // Goes through each inner position, so some cuts fall inside a key, inside a number or between a
  // carriage return and its line feed.
  for (std::size_t cut = 1; cut < kStream.size(); ++cut) {
    ASSERT_EQ(counted(kStream, {cut}), (TokenCounts{25, 15, 1000, 0})) << "cut at " << cut;
  }
  // With a cut after each byte, a line is put together from as many chunks as it has bytes.
  std::vector<std::size_t> every_byte;
  for (std::size_t cut = 1; cut < kStream.size(); ++cut) every_byte.push_back(cut);
  EXPECT_EQ(counted(kStream, every_byte), (TokenCounts{25, 15, 1000, 0}));
}

struct LinesCase {
  const char* name;
  std::vector<std::string> lines;
  TokenCounts counted;
};

class StreamUsageLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(StreamUsageLines, AddOnlyWhatIsNew) {
  std::string stream;
  // Without the line feed the last line would stay in the helper's carry and never reach the
  // finder.
  for (const auto& line : GetParam().lines) stream += line + "\n";
  EXPECT_EQ(counted(stream, {}), GetParam().counted);
}

// A delta counts by how far it goes beyond what is known: input 5 in the start and again in the
// delta adds 0, while input 40 that first appears in the delta is added in full. Usage counts only
// in the place that belongs to its event, so a message_start with usage at the top level gives
// nothing, nor does a message_delta with usage inside "message".
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamUsageLines,
    ::testing::Values(
        // Output counts run up: two deltas of 10 then 15 are 15 tokens.
        LinesCase{"deltas_are_running_totals",
                  {R"(data: {"type":"message_start","message":{"usage":{"input_tokens":5,"output_tokens":0}}})",
                   R"(data: {"type":"message_delta","usage":{"output_tokens":10}})",
                   R"(data: {"type":"message_delta","usage":{"output_tokens":15}})"},
                  {5, 15}},
        // Newer upstreams repeat the input in the final delta: not twice.
        LinesCase{"input_repeated_in_the_delta_counts_once",
                  {R"(data: {"type":"message_start","message":{"usage":{"input_tokens":5,"cache_read_input_tokens":7}}})",
                   R"(data: {"type":"message_delta","usage":{"input_tokens":5,"cache_read_input_tokens":7,"output_tokens":3}})"},
                  {5, 3, 7}},
        LinesCase{"input_first_known_in_the_delta",
                  {R"(data: {"type":"message_start","message":{"usage":{"output_tokens":1}}})",
                   R"(data: {"type":"message_delta","usage":{"input_tokens":40,"output_tokens":3}})"},
                  {40, 3}},
        LinesCase{"no_blank_after_the_colon", {R"(data:{"type":"message_delta","usage":{"output_tokens":2}})"}, {0, 2}},
        LinesCase{"usage_of_other_events_ignored",
                  {R"(data: {"type":"content_block_delta","usage":{"output_tokens":99}})",
                   R"(data: {"type":"message_start","usage":{"input_tokens":99}})",
                   R"(data: {"type":"message_delta","message":{"usage":{"output_tokens":99}}})"},
                  {0, 0}},
        LinesCase{"not_data_lines", {R"(event: {"type":"message_delta","usage":{"output_tokens":2}})", ": usage"}, {0, 0}},
        LinesCase{"broken_json_ignored", {R"(data: {"type":"message_delta","usage":{"output_tokens":2})"}, {0, 0}},
        LinesCase{"counts_as_text_ignored", {R"(data: {"type":"message_delta","usage":{"output_tokens":"2"}})"}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamUsage, LineThatAddsNothingReportsNothing) {
  StreamUsage usage;
  EXPECT_EQ(usage.in_line(R"(data: {"type":"message_delta","usage":{"output_tokens":4}})"), (TokenCounts{0, 4}));
  // The total of 4 is known by now, so the same line adds nothing. That is reported as
  // std::nullopt and not as zeros, and so is the input of 0 below.
  EXPECT_EQ(usage.in_line(R"(data: {"type":"message_delta","usage":{"output_tokens":4}})"), std::nullopt);
  EXPECT_EQ(usage.in_line(R"(data: {"type":"message_start","message":{"usage":{"input_tokens":0}}})"), std::nullopt);
}

}  // namespace
}  // namespace keelgard::dialects::messages
