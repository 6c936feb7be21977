#include "text/one_line.hpp"

#include <gtest/gtest.h>

namespace keelgard::text {
namespace {

TEST(OneLine, EscapesControlBytesAndNothingElse) {
  EXPECT_EQ(one_line("gpt-4o"), "gpt-4o");
  EXPECT_EQ(one_line("evil\nINFO forged line\r"), "evil\\x0aINFO forged line\\x0d");
  EXPECT_EQ(one_line(std::string("a\0b\x1f\x7f", 5)), "a\\x00b\\x1f\\x7f");
  EXPECT_EQ(one_line("caf\xC3\xA9 \t"), "caf\xC3\xA9 \\x09");
}

}  // namespace
}  // namespace keelgard::text
