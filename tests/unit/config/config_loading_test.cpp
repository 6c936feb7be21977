#include <gtest/gtest.h>

#include <variant>

#include "config/config.hpp"
#include "scoped_environment.hpp"

namespace keelgard::config {
namespace {

std::filesystem::path repository_file(const char* relative) {
  return std::filesystem::path(KEELGARD_SOURCE_DIR) / relative;
}

TEST(SampleConfiguration, LoadsToExactlyTheDefaults) {
  const auto loaded = Config::load_from_file(repository_file("config/default.yaml"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(*loaded, Config{});
}

TEST(LoadFromFile, ReadsParsesAndValidates) {
  testing::TempDir dir;
  const auto good = dir.write("good.yaml", "llm:\n  model: local-7b\n");
  const auto invalid = dir.write("invalid.yaml", "llm:\n  endpoint: ''\nimage_pipeline:\n  jpeg_quality: 0\n");

  const auto loaded = Config::load_from_file(good);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->llm.model, "local-7b");

  const auto rejected = Config::load_from_file(invalid);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().diagnostic(), R"(Validation("llm.endpoint must not be empty"))");
}

TEST(LoadFromFile, ParseFailureCarriesTheReaderText) {
  const auto rejected = Config::from_yaml("image_pipeline:\n  jpeg_quality: 300\n");
  ASSERT_FALSE(rejected.has_value());
  ASSERT_TRUE(std::holds_alternative<ConfigError::Parse>(rejected.error().value()));
  EXPECT_EQ(rejected.error().cause_text(),
            "image_pipeline.jpeg_quality: invalid value: integer `300`, expected u8 at line 2 column 17");
}

TEST(LoadFromFile, ReadFailures) {
  testing::TempDir dir;
  const auto latin1 = dir.write("latin1.yaml", "llm:\n  model: caf\xe9\n");
  const auto too_large = dir.write("large.yaml", std::string(16 * 1024 * 1024 + 1, '#'));

  struct Case {
    std::filesystem::path path;
    std::string diagnostic;
  };
  const Case cases[] = {
      {latin1, R"(FileRead(Custom { kind: InvalidData, error: "stream did not contain valid UTF-8" }))"},
      {dir.path() / "absent.yaml", R"(FileRead(Os { code: 2, kind: NotFound, message: "No such file or directory" }))"},
      {dir.path(), R"(FileRead(Os { code: 21, kind: IsADirectory, message: "Is a directory" }))"},
      {too_large, R"(FileRead(Custom { kind: FileTooLarge, error: "configuration file is larger than 16 MiB" }))"},
  };
  for (const Case& c : cases) {
    const auto loaded = Config::load_from_file(c.path);
    ASSERT_FALSE(loaded.has_value()) << c.path;
    EXPECT_EQ(loaded.error().diagnostic(), c.diagnostic) << c.path;
  }
}

TEST(LoadFromFile, MergedUpstreamsLoadAsIfWrittenOut) {
  const auto merged = Config::from_yaml(R"(
upstreams:
  - &shared {name: a, url: "https://p/v1", api_key: k, models: [m1]}
  - {<<: *shared, name: b, models: [m2]}
)");
  ASSERT_TRUE(merged.has_value()) << merged.error().text();
  const auto written = Config::from_yaml(R"(
upstreams:
  - {name: a, url: "https://p/v1", api_key: k, models: [m1]}
  - {name: b, url: "https://p/v1", api_key: k, models: [m2]}
)");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*merged, *written);
}

}  // namespace
}  // namespace keelgard::config
