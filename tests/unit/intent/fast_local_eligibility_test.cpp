/*
 * Checks whether a classification qualifies under a routing config, as one table of cases run
 * through a single parameterised test. A row supplies the configured intent list and threshold
 * plus the classification's intent and confidence; the test builds a fresh config from it and
 * compares the verdict. Eligible rows meet two conditions together: a list entry equals the
 * intent's label, ignoring ASCII case, and the confidence reaches the threshold.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "intent/fast_local_eligibility.hpp"

namespace keelgard::intent {
namespace {

using types::Intent;

// Ordered comparisons with NaN are false; the rows using it expect a refusal on either side,
// confidence or threshold.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct EligibilityCase {
  // Becomes part of the gtest case name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::vector<std::string> intents;
  float threshold;
  Intent intent;
  float confidence;
  bool eligible;
};

class FastLocalEligible : public testing::TestWithParam<EligibilityCase> {};

TEST_P(FastLocalEligible, Decides) {
  const auto& c = GetParam();
  config::RoutingConfig routing;
  routing.fast_local_intents = c.intents;
  routing.confidence_threshold = c.threshold;
  EXPECT_EQ(fast_local_eligible({c.intent, c.confidence, "r"}, routing), c.eligible);
}

// The threshold is inclusive: 0.8F against 0.8F passes, while 0.81F refuses the same confidence.
// U+017F folds to "s" under Unicode case folding, yet must not match SHELL.
INSTANTIATE_TEST_SUITE_P(
    Cases, FastLocalEligible,
    testing::Values(EligibilityCase{"default_shell", {"SHELL", "META"}, 0.8F, Intent::Shell, 0.8F, true},
                    EligibilityCase{"default_meta", {"SHELL", "META"}, 0.8F, Intent::Meta, 0.9F, true},
                    EligibilityCase{"default_debug", {"SHELL", "META"}, 0.8F, Intent::Debug, 0.75F, false},
                    EligibilityCase{"threshold_excludes_shell", {"SHELL", "META"}, 0.81F, Intent::Shell, 0.8F, false},
                    EligibilityCase{"threshold_keeps_meta", {"SHELL", "META"}, 0.81F, Intent::Meta, 0.9F, true},
                    EligibilityCase{"lower_case_entry", {"shell"}, 0.8F, Intent::Shell, 0.8F, true},
                    EligibilityCase{"mixed_case_entry", {"Simple_Code"}, 0.7F, Intent::SimpleCode, 0.7F, true},
                    EligibilityCase{"trailing_blank_never_matches", {"SHELL "}, 0.0F, Intent::Shell, 0.8F, false},
                    EligibilityCase{"empty_list", {}, 0.0F, Intent::Shell, 0.9F, false},
                    EligibilityCase{"unknown_listed_low_threshold", {"UNKNOWN"}, 0.3F, Intent::Unknown, 0.3F, true},
                    EligibilityCase{"unknown_listed_default_threshold", {"UNKNOWN"}, 0.8F, Intent::Unknown, 0.3F, false},
                    EligibilityCase{"debug_at_threshold", {"DEBUG"}, 0.75F, Intent::Debug, 0.75F, true},
                    EligibilityCase{"debug_below_threshold", {"DEBUG"}, 0.76F, Intent::Debug, 0.75F, false},
                    EligibilityCase{"first_matching_entry_decides", {"META", "meta"}, 0.95F, Intent::Meta, 0.9F, false},
                    EligibilityCase{"nan_confidence", {"SHELL"}, 0.0F, Intent::Shell, kNaN, false},
                    EligibilityCase{"nan_threshold", {"SHELL"}, kNaN, Intent::Shell, 0.8F, false},
                    EligibilityCase{"no_unicode_folding", {"\u017FHELL"}, 0.0F, Intent::Shell, 0.8F, false}),
    [](const testing::TestParamInfo<EligibilityCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keelgard::intent
