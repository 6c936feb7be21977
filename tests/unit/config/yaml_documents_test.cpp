#include <gtest/gtest.h>

#include "config/config.hpp"

namespace keelgard::config {
namespace {

TEST(YamlDocuments, OneDocumentIsRead) {
  const auto config = Config::from_yaml("server:\n  bind: \"10.0.0.1:9\"\n---\n");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->server.bind, "10.0.0.1:9");
}

TEST(YamlDocuments, SecondDocumentIsRefused) {
  const auto config = Config::from_yaml("server:\n  bind: \"10.0.0.1:9\"\n---\nllm:\n  model: x\n");
  ASSERT_FALSE(config.has_value());
  EXPECT_NE(config.error().text().find("more than one document"), std::string::npos) << config.error().text();
}

TEST(YamlDocuments, InputThatYieldsEndlessEmptyDocumentsEnds) {
  // A lone flow indicator makes the YAML parser produce empty documents
  // forever; reading stops at the first empty one.
  const auto config = Config::from_yaml(",");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(*config, Config{});

  const auto scalar = Config::from_yaml(R"("ls", "cat")");
  ASSERT_FALSE(scalar.has_value());
  EXPECT_NE(scalar.error().text().find("expected struct Config"), std::string::npos) << scalar.error().text();
}

}  // namespace
}  // namespace keelgard::config
