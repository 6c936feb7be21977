#include "guard/fingerprint.hpp"

#include <gtest/gtest.h>

namespace keelgard::guard {
namespace {

TEST(Fingerprint, EightHexDigitsOfTheSha256) {
  // sha256("abc") = ba7816bf...
  EXPECT_EQ(fingerprint("abc"), "ba7816bf");
  EXPECT_EQ(fingerprint("AKIAEXAMPLEVALUE0001"), fingerprint("AKIAEXAMPLEVALUE0001"));
  EXPECT_NE(fingerprint("AKIAEXAMPLEVALUE0001"), fingerprint("AKIAEXAMPLEVALUE0002"));
}

}  // namespace
}  // namespace keelgard::guard
