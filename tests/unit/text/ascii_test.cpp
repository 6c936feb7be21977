#include "text/ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keelgard::text {
namespace {

TEST(EqualsIgnoringAsciiCase, FoldsOnlyAToZ) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"true", "TRUE", true},     {"Localhost", "localhost", true}, {"", "", true},
      {"true", "true1", false},   {"tru", "true", false},           {"@", "`", false},  // 0x40 and 0x60
      {"[", "{", false},          {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII
      {"shell", "SHELL", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(Trim, RemovesTheGivenBlanksAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string_view blanks;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {" \tjson; a=b \t", kBlanks, "json; a=b"},
      {"\r\n value \r\n", kBlanks, "\r\n value \r\n"},
      {"\r\n value \r\n", kLineBlanks, "value"},
      {"\v\f info \n", kWhiteSpace, "info"},
      {" \t ", kBlanks, ""},
      {"", kWhiteSpace, ""},
      {"a b", kBlanks, "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.text, c.blanks), c.trimmed) << '"' << c.text << '"';
}

}  // namespace
}  // namespace keelgard::text
