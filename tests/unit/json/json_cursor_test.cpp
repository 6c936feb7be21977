#include "json/json_cursor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keelgard::json {
namespace {

struct Escape {
  std::string raw;
  std::string decoded;
};

// Every escape at every position of bodies long enough to be read in whole
// blocks, with a second escape right behind it, so runs that end inside a
// block, at its edge and in the tail are all decoded.
TEST(AppendUnescaped, DecodesEveryEscapeAtEveryPosition) {
  const std::vector<Escape> escapes = {
      {"\\n", "\n"},         {"\\\"", "\""},       {"\\\\", "\\"},          {"\\/", "/"},
      {"\\t", "\t"},         {"\\b", "\b"},        {"\\f", "\f"},           {"\\r", "\r"},
      {"\\u00e9", "\xC3\xA9"}, {"\\u0001", "\x01"}, {"\\u2014", "\xE2\x80\x94"},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
  };
  for (const auto& escape : escapes) {
    for (std::size_t length = 1; length <= 40; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        const std::string raw = std::string(at, 'a') + escape.raw + "\\n" + std::string(length - at, 'b');
        const std::string expected = std::string(at, 'a') + escape.decoded + "\n" + std::string(length - at, 'b');
        std::string out = "kept:";
        append_unescaped(out, raw);
        ASSERT_EQ(out, "kept:" + expected) << escape.raw << " length " << length << " at " << at;
      }
    }
  }
}

TEST(AppendUnescaped, CopiesTextWithoutEscapesWhole) {
  for (std::size_t length = 0; length <= 70; ++length) {
    std::string raw;
    for (std::size_t i = 0; i < length; ++i) raw.push_back(static_cast<char>('a' + i % 26));
    std::string out;
    append_unescaped(out, raw);
    ASSERT_EQ(out, raw) << "length " << length;
  }
}

}  // namespace
}  // namespace keelgard::json
