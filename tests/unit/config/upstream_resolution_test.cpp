/*
 * Checks which upstream a model name and an optional client key lead to when no dialect is given.
 * Each case resolves against a fresh sample() and compares the whole selection. A key that matches
 * a profile restricts the choice to that profile's chain; otherwise the model route decides, and
 * then the catch-all. The expected constants repeat the values of sample(), so the two must be
 * changed together.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"

namespace keelgard::config {
namespace {

constexpr const char* kCatchAll = "https://catch-all/v1";

// Upstreams A (serves m-a, with key and agent), B (serves m-b), C (serves m-c
// and is in no chain); profiles: "kBA" -> [B, A], "kGhost" -> [nobody],
// "kDup" twice (only the first, -> [A], counts).
Config sample() {
  Config c;
  c.server.upstream_url = kCatchAll;
  c.upstreams = {
      {"A", "https://a/v1", "key-a", "agent-a", {"m-a"}},
      {"B", "https://b/v1", std::nullopt, std::nullopt, {"m-b"}},
      {"C", "https://c/v1", "key-c", std::nullopt, {"m-c", "shared"}},
  };
  // The first kDup chain starts with a name no upstream has, so its case also shows that missing
  // names are skipped.
  c.api_key_profiles = {
      {"ba", "kBA", {"B", "A"}},
      {"ghost", "kGhost", {"nobody"}},
      {"dup-first", "kDup", {"nobody", "A"}},
      {"dup-second", "kDup", {"C"}},
  };
  return c;
}

const UpstreamSelection kA{"https://a/v1", "key-a", "agent-a", "A", ""};
const UpstreamSelection kB{"https://b/v1", std::nullopt, std::nullopt, "B", ""};
const UpstreamSelection kC{"https://c/v1", "key-c", std::nullopt, "C", ""};
const UpstreamSelection kFallback{kCatchAll, std::nullopt, std::nullopt, "catch_all", ""};

// The same upstream, chosen through the key profile `profile`.
UpstreamSelection through(UpstreamSelection selection, const char* profile) {
  selection.profile = profile;
  return selection;
}

// `expected` carries the profile as well, which is empty when no profile's key matched.
struct ResolveCase {
  const char* name;
  const char* model;
  std::optional<std::string_view> key;
  UpstreamSelection expected;
};

class ResolveUpstream : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveUpstream, PicksTheUpstream) {
  EXPECT_EQ(sample().resolve_upstream(GetParam().model, GetParam().key), GetParam().expected);
}

// With kBA and m-a, A wins over the head B because it serves the model. With m-c no member serves
// it, so B is taken, and the route to C outside the chain is ignored. The key kba matches no
// profile, so m-a goes by its model route to A with an empty profile.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveUpstream,
    ::testing::Values(ResolveCase{"model_route_without_key", "m-c", std::nullopt, kC},
                      ResolveCase{"model_route_with_unknown_key", "m-a", "someone", kA},
                      ResolveCase{"unknown_model_falls_to_catch_all", "gpt-x", std::nullopt, kFallback},
                      ResolveCase{"chain_member_serving_the_model", "m-a", "kBA", through(kA, "ba")},
                      ResolveCase{"chain_head_when_no_member_serves", "m-c", "kBA", through(kB, "ba")},
                      ResolveCase{"chain_head_for_unknown_model", "gpt-x", "kBA", through(kB, "ba")},
                      ResolveCase{"chain_of_missing_names_is_catch_all", "m-a", "kGhost", through(kFallback, "ghost")},
                      ResolveCase{"first_profile_with_a_key_counts", "m-c", "kDup", through(kA, "dup-first")},
                      ResolveCase{"key_compared_with_case", "m-a", "kba", kA},
                      ResolveCase{"key_compared_with_case_no_model", "m-x", "KBA", kFallback},
                      ResolveCase{"model_compared_with_case", "M-A", std::nullopt, kFallback},
                      ResolveCase{"model_with_suffix_does_not_match", "m-a-2024-05-13", std::nullopt, kFallback}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveUpstreamBare, NothingConfiguredGivesTheCatchAllWithoutKeyOrAgent) {
  Config config;
  const UpstreamSelection expected{config.server.upstream_url, std::nullopt, std::nullopt, "catch_all", ""};
  EXPECT_EQ(config.resolve_upstream("any", std::nullopt), expected);
  // A key that no profile lists must not change the result.
  EXPECT_EQ(config.resolve_upstream("any", "key"), expected);
}

TEST(ResolveUpstreamBare, ChainNamingAnUpstreamTwiceStillPrefersTheServingOne) {
  Config config = sample();
  // Replaces the sample's profiles. The repeated B must not hide C, which serves "shared"; for m-a
  // no member serves, so the head B is taken and not A.
  config.api_key_profiles = {{"p", "k", {"B", "B", "C"}}};
  EXPECT_EQ(config.resolve_upstream("shared", "k"), through(kC, "p"));
  EXPECT_EQ(config.resolve_upstream("m-a", "k"), through(kB, "p"));
}

}  // namespace
}  // namespace keelgard::config
