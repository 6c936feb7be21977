/*
 * Checks the label text for intent values 0 to 8 and for one outside that range.
 */
#include <gtest/gtest.h>

#include "intent/fast_classifier.hpp"

namespace keelgard::intent {
namespace {

using types::Intent;

TEST(IntentLabel, NamesEveryIntent) {
  // Order matters: the index is cast to the enum.
  const char* expected[] = {"SHELL", "SIMPLE_CODE", "DEBUG", "ARCHITECTURE", "EXPLORATION",
                            "REVIEW", "META", "VISION", "UNKNOWN"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(types::intent_label(static_cast<Intent>(i)), expected[i]);
  EXPECT_EQ(types::intent_label(static_cast<Intent>(200)), "UNKNOWN");
}

}  // namespace
}  // namespace keelgard::intent
