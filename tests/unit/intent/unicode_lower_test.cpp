/*
 * Checks lowercasing at two levels: whole UTF-8 strings through to_lower_unicode and single code
 * points through simple_lowercase. The string table covers several scripts, mappings that change
 * the encoded length, and malformed bytes, which must come through unchanged while the ASCII
 * letters around them are still lowered.
 */
#include <gtest/gtest.h>

#include "intent/unicode_lower.hpp"

namespace keelgard::intent {
namespace {

struct LowerCase {
  const char* name;
  std::string text;
  std::string lower;
};

class ToLowerUnicode : public testing::TestWithParam<LowerCase> {};

TEST_P(ToLowerUnicode, LowerCases) { EXPECT_EQ(to_lower_unicode(GetParam().text), GetParam().lower); }

// Output length can differ from input: U+0130 grows from two bytes to three as "i" plus U+0307,
// and U+212A shrinks from three to one. Capital sigma gives U+03C3 even at the end of a word.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ToLowerUnicode,
    testing::Values(LowerCase{"ascii", "Hello WORLD 123 [@]", "hello world 123 [@]"},
                    LowerCase{"latin1", "\u00C9T\u00C9 \u00DE\u00D7\u00DF", "\u00E9t\u00E9 \u00FE\u00D7\u00DF"},
                    LowerCase{"latin_extended_a", "\u0100\u0139\u0178\u017D\u0131", "\u0101\u013A\u00FF\u017E\u0131"},
                    LowerCase{"latin_extended_b", "\u0181\u01C4\u01C5\u0220\u023A", "\u0253\u01C6\u01C6\u019E\u2C65"},
                    LowerCase{"dotted_capital_i", "\u0130X", "i\u0307x"},
                    LowerCase{"greek", "\u0391\u0392\u0386\u038F\u03A3", "\u03B1\u03B2\u03AC\u03CE\u03C3"},
                    LowerCase{"cyrillic", "\u0401\u0416\u0460\u04C1\u0500", "\u0451\u0436\u0461\u04C2\u0501"},
                    LowerCase{"other_scripts", "\u0531\u10A0\u1E9E\u212A\u2160\uFF21\U00010400",
                              "\u0561\u2D00\u00DF\u006B\u2170\uFF41\U00010428"},
                    LowerCase{"already_lower_and_uncased", "\u00E9\u4E2D\U0001F600", "\u00E9\u4E2D\U0001F600"},
                    LowerCase{"invalid_bytes_copied", "A\xC3(\xFF\xED\xA0\x80Z", "a\xC3(\xFF\xED\xA0\x80z"},
                    LowerCase{"truncated_sequence_at_end", "A\xE2\x82", "a\xE2\x82"}),
    [](const testing::TestParamInfo<LowerCase>& info) { return std::string(info.param.name); });

// Distances vary: "A" moves by 32, U+0102 by 1 and U+1E921 by 34; U+10FFFF, the highest code
// point, returns itself.
TEST(SimpleLowercase, UsesStridesAndOffsets) {
  EXPECT_EQ(simple_lowercase(U'A'), U'a');
  EXPECT_EQ(simple_lowercase(0x0102), 0x0103U);  // even/odd pairs
  EXPECT_EQ(simple_lowercase(0x0103), 0x0103U);  // the lower one of a pair stays
  EXPECT_EQ(simple_lowercase(0x10FFFF), 0x10FFFFU);
  EXPECT_EQ(simple_lowercase(0x1E921), 0x1E943U);  // last run of the table
}

}  // namespace
}  // namespace keelgard::intent
