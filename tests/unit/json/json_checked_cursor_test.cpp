#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json_cursor.hpp"
#include "json/json_validation.hpp"
#include "support/json_parser_verdict.hpp"

namespace keelgard::json {
namespace {

using testing::parser_accepts;

struct Text {
  std::string json;
  bool checks_out;  // taken whole by one checking pass
};

// Each text against the full parser: what the checking pass takes, the parser
// takes too; what it refuses is either invalid or a form left to the parser.
TEST(CheckedCursor, NeverTakesWhatTheParserRefuses) {
  const std::string deep_ok = std::string(JsonCursor::kMaxCheckedDepth, '[') + std::string(JsonCursor::kMaxCheckedDepth, ']');
  const std::string too_deep =
      std::string(JsonCursor::kMaxCheckedDepth + 1, '[') + std::string(JsonCursor::kMaxCheckedDepth + 1, ']');
  const std::vector<Text> texts = {
      // Well-formed.
      {R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})", true},
      {" \t\r\n{ \"a\" : [ 1 , 2 ] } \n", true},
      {R"({})", true},
      {R"([])", true},
      {R"("just a string")", true},
      {R"(-0)", true},
      {R"([0,-1,1.5,-2.25e-3,1E5,1e+2,0.0])", true},
      {R"([123456789012345678901234567890,-98765432109876543210])", true},  // wider than 64 bits
      {R"(["\"\\\/\b\f\n\r\t\u00e9\u0000\ud83d\ude00"])", true},
      {"[\"caf\xC3\xA9 \xF0\x9F\x98\x80\"]", true},
      {deep_ok, true},
      // Not JSON.
      {"", false},
      {"   ", false},
      {R"({"a":1,})", false},
      {R"([1,])", false},
      {R"([,1])", false},
      {R"({,"a":1})", false},
      {R"({"a":1 "b":2})", false},
      {R"([1 2])", false},
      {R"({"a" 1})", false},
      {R"({a:1})", false},
      {R"({"a":1)", false},
      {R"([1,2)", false},
      {R"([1]])", false},
      {R"({"a":1}})", false},
      {R"({"a":1} x)", false},
      {R"([01])", false},
      {R"([1.])", false},
      {R"([.5])", false},
      {R"([+1])", false},
      {R"([1e])", false},
      {R"([1e+])", false},
      {R"([-])", false},
      {R"([0x10])", false},
      {R"([tru])", false},
      {R"([truex])", false},
      {R"([nul])", false},
      {R"([NaN])", false},
      {R"(["\x"])", false},
      {R"(["\u12"])", false},
      {R"(["\u12g4"])", false},
      {R"(["\ud83d"])", false},         // a high surrogate alone
      {R"(["\ud83d\u0041"])", false},   // followed by no low one
      {R"(["\ude00"])", false},         // a low surrogate alone
      {"[\"tab\there\"]", false},       // a raw control byte in a string
      {"[\"line\nbreak\"]", false},
      {R"(["unterminated)", false},
      {R"(["ends in a backslash\)", false},
      {"[\"\xC3\"]", false},            // truncated UTF-8
      {"[\"\xED\xA0\x80\"]", false},    // an encoded surrogate
      {"[\"\xFF\"]", false},
      {"[1]\xC3", false},               // bad UTF-8 outside any string
      {too_deep, false},
      // Valid, but left to the parser: floats that could leave a double's range.
      {R"([1e400])", false},
      {R"([1e-400])", false},
      {"[0." + std::string(150, '0') + "1]", false},
  };
  for (const auto& text : texts) {
    const bool checked = JsonValidator::checks_out(text.json);
    EXPECT_EQ(checked, text.checks_out) << text.json.substr(0, 80);
    if (checked) {
      EXPECT_TRUE(parser_accepts(text.json)) << text.json.substr(0, 80);
    }
  }
}

// Long strings are checked in blocks: a raw control byte is caught and an
// escape is taken wherever it falls in them.
TEST(CheckedCursor, ChecksLongStringsAtEveryPosition) {
  for (std::size_t at = 0; at < 150; ++at) {
    std::string raw(150, 'a');
    raw[at] = '\t';
    EXPECT_FALSE(JsonValidator::checks_out("[\"" + raw + "\"]")) << "raw tab at " << at;
    std::string escaped(150, 'a');
    escaped.replace(at, 1, "\\t");
    EXPECT_TRUE(JsonValidator::checks_out("[\"" + escaped + "\"]")) << "escape at " << at;
  }
}

// The validator's answer does not depend on which pass took the text: what
// the checking pass refuses the parser still judges, and wide integers and
// long floats that are valid stay valid.
TEST(CheckedCursor, TheValidatorAgreesWithTheParserEitherWay) {
  const std::vector<std::string> texts = {
      R"({"a":[1,2,{"b":null}]})", R"([1e400])", R"([1e300])", "[0." + std::string(150, '0') + "1]",
      R"([123456789012345678901234567890])", R"({"a":1,})", R"(["\ud83d"])", "[\"\xC3\"]",
  };
  JsonValidator validator;
  for (const auto& text : texts) {
    EXPECT_EQ(validator.validate(text).has_value(), parser_accepts(text)) << text.substr(0, 80);
  }
}

// A checking cursor walked by hand, as a request reader walks it: commas are
// checked between members and elements, whatever the reader does with them.
TEST(CheckedCursor, CatchesMissingAndStrayCommasWhileWalking) {
  struct Walk {
    std::string json;
    bool broken;
  };
  const std::vector<Walk> walks = {
      {R"({"a":[1,2],"b":{"c":"d"}})", false},
      {R"({"a":[1,2] "b":{"c":"d"}})", true},
      {R"({"a":[1 2],"b":{"c":"d"}})", true},
      {R"({"a":[1,2],,"b":{"c":"d"}})", true},
      {R"({,"a":[1,2]})", true},
      {R"({"a":[,1,2]})", true},
      {R"({"a":[1,2,]})", true},
      {R"({"a":[1,2],"b":{"c":"d",}})", true},
  };
  for (const auto& walk : walks) {
    JsonCursor cursor(walk.json, JsonCursor::Grammar::Checked);
    std::string scratch;
    std::string_view key;
    cursor.enter_object();
    while (cursor.next_key(key, scratch)) {
      if (cursor.peek() == JsonCursor::Kind::Array) {
        cursor.enter_array();
        while (cursor.next_element()) cursor.read_number();
      } else {
        cursor.enter_object();
        std::string value;
        while (cursor.next_key(key, scratch)) cursor.read_string(value);
      }
    }
    const bool broken = cursor.broken() || !cursor.at_end();
    EXPECT_EQ(broken, walk.broken) << walk.json;
    if (!broken) {
      EXPECT_TRUE(parser_accepts(walk.json));
    }
  }
}

}  // namespace
}  // namespace keelgard::json
