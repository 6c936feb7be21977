#include "dialects/chat/usage.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace keelgard::dialects::chat {
namespace {

TEST(UsageReader, ReadsCountsFromAnyJsonAndNothingFromOtherText) {
  struct Case {
    const char* body;
    bool json;
    std::optional<std::uint64_t> prompt;
    std::optional<std::uint64_t> completion;
  };
  // A valid float too long for the quick checking pass: the parser judges the
  // text, and the usage is still read.
  const std::string long_float = "0." + std::string(150, '1');
  const std::string left_to_the_parser =
      R"({"usage":{"prompt_tokens":3,"completion_tokens":4},"score":)" + long_float + "}";
  const Case cases[] = {
      {R"({"id":"x","usage":{"prompt_tokens":3,"completion_tokens":4}})", true, 3, 4},
      {R"({"usage":{"prompt_tokens":1,"completion_tokens":1},"usage":{"prompt_tokens":7}})", true, 7, std::nullopt},
      {R"({"usage":{"prompt_tokens":-1,"completion_tokens":2.0}})", true, std::nullopt, std::nullopt},
      {R"({"usage":{"prompt_tokens":18446744073709551616,"completion_tokens":5}})", true, std::nullopt, 5},
      {R"({"usage":null})", true, std::nullopt, std::nullopt},
      {R"([{"usage":{"prompt_tokens":3}}])", true, std::nullopt, std::nullopt},  // JSON, counted with no tokens
      {R"("text")", true, std::nullopt, std::nullopt},
      {R"({"us\u0061ge":{"prompt_tokens":5,"completion_tokens":6}})", true, 5, 6},
      {left_to_the_parser.c_str(), true, 3, 4},
      {R"({"usage":{"prompt_tokens":3})", false, std::nullopt, std::nullopt},
      {R"({"usage":{"prompt_tokens":3,"completion_tokens":4},})", false, std::nullopt, std::nullopt},
      {"<html>busy</html>", false, std::nullopt, std::nullopt},
  };
  UsageReader reader;  // one reader for every case, as a worker uses it
  for (const auto& c : cases) {
    const auto usage = reader.read(c.body);
    ASSERT_EQ(usage.has_value(), c.json) << c.body;
    if (!usage) continue;
    EXPECT_EQ(usage->prompt_tokens, c.prompt) << c.body;
    EXPECT_EQ(usage->completion_tokens, c.completion) << c.body;
  }
}

}  // namespace
}  // namespace keelgard::dialects::chat
