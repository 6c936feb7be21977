/*
 * Checks how token counts are taken from single lines of a server-sent event stream. The table
 * feeds one line at a time to usage_in_line and expects either both counts or nothing, never a
 * partial result. The last test sends lines through ChatStreamUsage instead, with and without a
 * UsageReader, and expects the same counts from both.
 */
#include "dialects/chat/stream_usage.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace keelgard::dialects::chat {
namespace {

using usage::TokenCounts;

struct LineCase {
  std::string line;
  // Holds the prompt count first, then the completion count, whatever their order in the JSON;
  // nullopt means the line yields no usage.
  std::optional<TokenCounts> usage;
};

class UsageInLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(UsageInLine, CountsOnlyPlainNonNegativeIntegers) {
  // The line is added to the failure message because these cases have no names of their own.
  EXPECT_EQ(usage_in_line(GetParam().line), GetParam().usage) << GetParam().line;
}

// The data: prefix is case-sensitive, and spaces around the payload are allowed. Each count must
// be written as plain digits: 3.0, 4e0, -0 and "3" are refused even though their value is whole.
// The largest accepted count is 18446744073709551615, the top of 64 bits; one more is refused, not
// wrapped. A single zero is fine, but two zeros yield nothing. Key escapes are decoded, and of two
// usage objects the last wins. The whole payload must be valid JSON, so a trailing x, the number
// 01 or a raw tab inside a string rejects the line even when its usage object is complete.
INSTANTIATE_TEST_SUITE_P(
    SseTap, UsageInLine,
    ::testing::Values(
        LineCase{R"(data: {"usage":{"prompt_tokens":3,"completion_tokens":4}})", TokenCounts{3, 4}},
        LineCase{R"(data:{"usage":{"prompt_tokens":3,"completion_tokens":4}})", TokenCounts{3, 4}},
        LineCase{R"(data:   {"usage":{"completion_tokens":4,"prompt_tokens":3}}  )", TokenCounts{3, 4}},
        LineCase{R"(data: {"usage":{"prompt_tokens":0,"completion_tokens":5}})", TokenCounts{0, 5}},
        LineCase{R"(data: {"usage":{"prompt_tokens":0,"completion_tokens":0}})", std::nullopt},
        LineCase{R"(data: {"usage":{"prompt_tokens":"3","completion_tokens":4}})", std::nullopt},
        LineCase{R"(data: {"usage":{"prompt_tokens":3.0,"completion_tokens":4}})", std::nullopt},
        LineCase{R"(data: {"usage":{"prompt_tokens":3,"completion_tokens":4e0}})", std::nullopt},
        LineCase{R"(data: {"usage":{"prompt_tokens":3,"completion_tokens":4E+1}})", std::nullopt},
        LineCase{R"(data: {"usage":{"prompt_tokens":-3,"completion_tokens":4}})", std::nullopt},
        LineCase{R"(data: {"usage":{"prompt_tokens":-0,"completion_tokens":4}})", std::nullopt},
        LineCase{R"(data: {"usage":{"prompt_tokens":true,"completion_tokens":4}})", std::nullopt},
        LineCase{R"(data: {"usage":{"prompt_tokens":null,"completion_tokens":4}})", std::nullopt},
        LineCase{R"(data: {"usage":{"prompt_tokens":3}})", std::nullopt},
        LineCase{R"(data: {"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":1}})",
                 TokenCounts{18446744073709551615ULL, 1}},
        LineCase{R"(data: {"usage":{"prompt_tokens":18446744073709551616,"completion_tokens":1}})", std::nullopt},
        LineCase{R"(data: {"usage":{"prompt_tokens":123456789012345678901234567890,"completion_tokens":1}})",
                 std::nullopt},
        // A wide integer elsewhere does not spoil a valid payload.
        LineCase{R"(data: {"seed":123456789012345678901234567890,"usage":{"prompt_tokens":1,"completion_tokens":2}})",
                 TokenCounts{1, 2}},
        LineCase{R"(data: {"\u0075sage":{"prompt_\u0074okens":1,"completion_tokens":2}})", TokenCounts{1, 2}},
        LineCase{R"(data: {"usage":{"prompt_tokens":1,"completion_tokens":2},"usage":{"prompt_tokens":3,"completion_tokens":4}})",
                 TokenCounts{3, 4}},
        LineCase{R"(data: {"usage":null})", std::nullopt},
        LineCase{R"(data: {"usage":[1,2]})", std::nullopt},
        LineCase{R"(data: [{"usage":{"prompt_tokens":1,"completion_tokens":2}}])", std::nullopt},
        LineCase{R"(data: {"choices":[{"delta":{"content":"usage"}}]})", std::nullopt},
        LineCase{R"(data: {"usage":{"prompt_tokens":1,"completion_tokens":2})", std::nullopt},
        LineCase{R"(data: {"usage":{"prompt_tokens":1,"completion_tokens":2}} x)", std::nullopt},
        LineCase{R"(data: {"usage":{"prompt_tokens":1,"completion_tokens":2},"x":01})", std::nullopt},
        LineCase{R"(data: {"usage":{"prompt_tokens":1,"completion_tokens":2},"x":"a	b"})", std::nullopt},
        LineCase{R"(data: [DONE])", std::nullopt}, LineCase{R"(data:[DONE])", std::nullopt},
        LineCase{R"(DATA: {"usage":{"prompt_tokens":1,"completion_tokens":2}})", std::nullopt},
        LineCase{R"(: {"usage":{"prompt_tokens":1,"completion_tokens":2}})", std::nullopt},
        LineCase{R"(event: usage)", std::nullopt}, LineCase{"data", std::nullopt}, LineCase{"", std::nullopt}));

TEST(ChatStreamUsage, GivesNeutralCountsOfEachUsageLine) {
  // Declared before the object that is given its address, so it is destroyed after it.
  UsageReader reader;
  ChatStreamUsage with_reader(&reader);
  // Built without a reader, it must still find the counts on its own.
  ChatStreamUsage alone;
  const std::string line = R"(data: {"usage":{"prompt_tokens":3,"completion_tokens":4}})";
  EXPECT_EQ(with_reader.in_line(line), (TokenCounts{3, 4}));
  EXPECT_EQ(alone.in_line(line), (TokenCounts{3, 4}));
  // The end marker is no JSON object, so it gives nothing, not zero counts.
  EXPECT_EQ(alone.in_line("data: [DONE]"), std::nullopt);
}

}  // namespace
}  // namespace keelgard::dialects::chat
