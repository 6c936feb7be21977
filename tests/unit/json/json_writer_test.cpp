/*
 * Checks append_escaped against a plain per-byte reference over a sweep of lengths and positions,
 * then drives Writer through one nested document and compares the whole text. The reference
 * returns its result inside quotes, so append_escaped has to add them as well.
 */
#include "json/json_writer.hpp"

#include <gtest/gtest.h>

namespace keelgard::json {
namespace {

// Byte-at-a-time escaping, the obvious way, to check the word-at-a-time one.
std::string reference_escape(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out + "\"";
}

TEST(JsonWriter, EscapesEverySpecialByteAtEveryPosition) {
  // The explicit count of 9 takes exactly the nine bytes of the literal; the NUL byte is added as
  // a string of its own, making ten specials.
  const std::string specials = std::string("\"\\\n\r\t\b\f\x01\x1f", 9) + std::string(1, '\0');
  for (char special : specials) {
    for (std::size_t length = 1; length <= 140; ++length) {  // past four whole blocks and a tail
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = special;
        if (at + 3 < length) text[at + 3] = '\xC3';  // bytes above 0x7F pass unchanged
        std::string out;
        append_escaped(out, text);
        ASSERT_EQ(out, reference_escape(text)) << "length " << length << " at " << at;
      }
    }
  }
}

TEST(JsonWriter, WritesCompactValuesInTheOrderGiven) {
  std::string out;
  Writer w(out);
  // The number is the largest 64-bit unsigned value, which a signed or floating-point path would
  // not reproduce.
  w.begin_object().key("b").uint(18446744073709551615ULL).key("a").begin_array();
  w.float32(0.1F).float32(1.0F).float32(0.123456789F).int64(-5).boolean(false).null().raw(R"({"x":[1]})");
  w.end_array().key("s").string("q\"").end_object();
  EXPECT_EQ(out, R"({"b":18446744073709551615,"a":[0.1,1.0,0.12345679,-5,false,null,{"x":[1]}],"s":"q\""})");
}

}  // namespace
}  // namespace keelgard::json
