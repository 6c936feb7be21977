// Merge keys ("<<"), through the reader that uses them.
#include "config/yaml_mapping.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>

#include "config/yaml_reader.hpp"

namespace keelgard::config {
namespace {

TEST(MergeKeys, SingleAnchorSharesSettingsBetweenUpstreams) {
  const auto read = read_config_yaml(R"(
common: &common
  url: https://shared/v1
  api_key: shared-key
upstreams:
  - <<: *common
    name: a
    models: [m1]
  - name: b
    <<: *common
    api_key: own-key
)");
  ASSERT_TRUE(read.has_value()) << read.error();
  const std::vector<UpstreamConfig> expected = {
      {"a", "https://shared/v1", "shared-key", std::nullopt, {"m1"}},
      {"b", "https://shared/v1", "own-key", std::nullopt, {}},  // the key written in place wins
  };
  EXPECT_EQ(read->upstreams, expected);
}

TEST(MergeKeys, EarlierAnchorsInAListWinAndMergesNest) {
  const auto read = read_config_yaml(R"(
base: &base {bind: "0.0.0.0:1", upstream_timeout_secs: 1, sanitize_tools: true}
first: &first {<<: *base, bind: "0.0.0.0:2"}
second: &second {bind: "0.0.0.0:3", upstream_timeout_secs: 3, upstream_url: https://second/v1}
server:
  <<: [*first, *second]
  upstream_url: https://own/v1
)");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->server.bind, "0.0.0.0:2");
  EXPECT_EQ(read->server.upstream_timeout_secs, 1U);  // from *base through *first, before *second
  EXPECT_TRUE(read->server.sanitize_tools);
  EXPECT_EQ(read->server.upstream_url, "https://own/v1");
}

TEST(MergeKeys, MergedKeyIsNoDuplicateOfAWrittenOne) {
  const auto entries = [] {
    std::size_t budget = kMergeBudget;
    return mapping_entries(YAML::Load("{a: 1, <<: {a: 2, b: 3}, <<: [{b: 4, c: 5}]}"), budget);
  }();
  ASSERT_TRUE(entries.has_value());
  std::string seen;
  for (const auto& e : *entries) seen += e.key + "=" + e.value.Scalar() + " ";
  EXPECT_EQ(seen, "a=1 b=3 c=5 ");
}

TEST(MergeKeys, MergeOfATextIsAnError) {
  const auto read = read_config_yaml("server:\n  <<: plain\n");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "server: invalid merge: expected a mapping or a list of mappings at line 2 column 7");
}

TEST(MergeKeys, NestedMergeListsCannotExplode) {
  // Eight levels, each merging ten copies of the level below: 10^8 visits
  // without a bound.
  std::string yaml = "l0: &l0 {bind: x}\n";
  for (int level = 1; level <= 8; ++level) {
    yaml += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " {<<: [";
    for (int i = 0; i < 10; ++i) yaml += (i ? ", *l" : "*l") + std::to_string(level - 1);
    yaml += "]}\n";
  }
  yaml += "server: {<<: *l8}\n";
  const auto read = read_config_yaml(yaml);
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().find("merge keys expand beyond the supported size"), std::string::npos) << read.error();
}

}  // namespace
}  // namespace keelgard::config
