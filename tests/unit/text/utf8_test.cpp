#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace keelgard::text {
namespace {

TEST(DecodeUtf8, GivesTheCodePointOfEachWellFormedSequence) {
  const std::vector<std::pair<std::string, char32_t>> cases = {
      {"A", U'A'}, {"\xC3\xA9", 0xE9}, {"\xE2\x82\xAC", 0x20AC}, {"\xF0\x9F\x98\x80", 0x1F600},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF},
  };
  for (const auto& [bytes, expected] : cases) {
    char32_t cp = 0;
    EXPECT_EQ(decode_utf8(bytes, 0, cp), bytes.size()) << bytes;
    EXPECT_EQ(cp, expected) << bytes;
    std::string encoded;
    append_utf8(encoded, expected);
    EXPECT_EQ(encoded, bytes) << "encoding gives the bytes back";
  }
}

TEST(DecodeUtf8, RefusesEveryIllFormedSequence) {
  const std::vector<std::string> cases = {
      "\x80",              // a continuation byte alone
      "\xC0\xAF",          // overlong
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xE2\x82",          // cut short
      "\xE2\x28\xA1",      // not a continuation
      "\xFF",
  };
  for (const auto& bytes : cases) {
    char32_t cp = 0;
    EXPECT_EQ(decode_utf8(bytes, 0, cp), 0U) << testing::PrintToString(bytes);
    EXPECT_EQ(utf8_sequence_length(bytes, 0), 0U);
    EXPECT_FALSE(is_valid_utf8("ok " + bytes));
    // Deep in plain text that is checked a block at a time, and after a good sequence.
    EXPECT_FALSE(is_valid_utf8(std::string(100, 'a') + bytes + std::string(40, 'b')));
    EXPECT_FALSE(is_valid_utf8(std::string(70, 'a') + "\xC3\xA9" + bytes));
  }
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_TRUE(is_valid_utf8(std::string(100, 'a') + "\xC3\xA9" + std::string(100, 'b') + "\xF0\x9F\x98\x80"));
  EXPECT_TRUE(is_valid_utf8(""));
}

TEST(EncodeUtf8, WritesAtMostFourBytesAndGivesTheEnd) {
  char buffer[4];
  EXPECT_EQ(encode_utf8(U'x', buffer), buffer + 1);
  EXPECT_EQ(encode_utf8(0x7FF, buffer), buffer + 2);
  EXPECT_EQ(encode_utf8(0xFFFD, buffer), buffer + 3);
  EXPECT_EQ(std::string(buffer, 3), "\xEF\xBF\xBD");
  EXPECT_EQ(encode_utf8(0x10000, buffer), buffer + 4);
}

TEST(LossyUtf8, InvalidSequencesBecomeOneReplacementEach) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xE2\x82"
       "A",
       fffd + "A"},                          // a sequence cut short counts once
      {"end\xC3", "end" + fffd},             // and so does one cut off by the end
      {"\xED\xA0\x80", fffd + fffd + fffd},  // a surrogate is no start at all
      {"\xC0\xAF", fffd + fffd},             // nor is an overlong lead
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(lossy_utf8(bytes), text);
}

}  // namespace
}  // namespace keelgard::text
