#include "guard/redaction.hpp"

#include <gtest/gtest.h>

namespace keelgard::guard {
namespace {

TEST(Redaction, OnePlaceholderPerDistinctValueNumberedPerRule) {
  Redaction redaction;
  EXPECT_EQ(redaction.add("aws_access_key", "AKIAAAAAAAAAAAAAAAAA"), "KEELGARD_SECRET_aws_access_key_1");
  EXPECT_EQ(redaction.add("github_token", "ghp_x"), "KEELGARD_SECRET_github_token_1");
  EXPECT_EQ(redaction.add("aws_access_key", "AKIABBBBBBBBBBBBBBBB"), "KEELGARD_SECRET_aws_access_key_2");
  EXPECT_EQ(redaction.add("aws_access_key", "AKIAAAAAAAAAAAAAAAAA"), "KEELGARD_SECRET_aws_access_key_1");
  EXPECT_EQ(redaction.entries().size(), 3U);
}

TEST(Redaction, ReplacesEveryOccurrenceTheLongerValueFirst) {
  Redaction redaction;
  redaction.add("env_secret", "abcdef12");
  redaction.add("jwt", "abcdef1234567890");
  const std::string text = R"({"a":"abcdef1234567890 and abcdef12, abcdef12!"})";
  EXPECT_EQ(redaction.redact(text),
            R"({"a":"KEELGARD_SECRET_jwt_1 and KEELGARD_SECRET_env_secret_1, KEELGARD_SECRET_env_secret_1!"})");
}

TEST(Redaction, TextWithoutValuesStaysAsItIs) {
  Redaction redaction;
  redaction.add("npm_token", "npm_secret");
  const std::string text = R"({"model":"m","messages":[]})";
  EXPECT_EQ(redaction.redact(text), text);
}

}  // namespace
}  // namespace keelgard::guard
