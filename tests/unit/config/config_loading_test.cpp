/*
 * Checks that configuration is parsed, validated and completed with keys, from YAML text and from
 * real files. The shipped sample and example files are loaded from the repository, while failure
 * cases use files written to a temporary directory. Keys named by variable are filled in a second
 * step: from_yaml builds the tree, then read_api_key_variables changes it in place through a
 * lookup function, so these tests do not depend on the process environment.
 */
#include <gtest/gtest.h>

#include <variant>

#include "config/api_key_variables.hpp"
#include "config/config.hpp"
#include "scoped_environment.hpp"

namespace keelgard::config {
namespace {

// Not found through __FILE__: a compiler cache may have made that path
// relative to whichever build directory compiled it first.
std::filesystem::path repository_file(const char* relative) {
  // The argument must be relative, since joining an absolute path would discard the source
  // directory.
  return std::filesystem::path(KEELGARD_SOURCE_DIR) / relative;
}

TEST(SampleConfiguration, LoadsToExactlyTheDefaults) {
  const auto loaded = Config::load_from_file(repository_file("config/default.yaml"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  // Ties the sample file to the defaults in code: changing a value in one without the other fails
  // here.
  EXPECT_EQ(*loaded, Config{});
}

TEST(ExampleConfigurations, EachLoadsAndPointsAtALocalServer) {
  // Counts the files checked, because a loop over an empty directory would otherwise pass without
  // testing anything.
  std::size_t examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(repository_file("config/examples"))) {
    if (entry.path().extension() != ".yaml") continue;
    ++examples;
    const auto loaded = Config::load_from_file(entry.path());
    ASSERT_TRUE(loaded.has_value()) << entry.path() << ": " << loaded.error().text();
    EXPECT_TRUE(loaded->llm.endpoint.starts_with("http://127.0.0.1:")) << entry.path();
    EXPECT_TRUE(loaded->llm.endpoint.ends_with("/v1/chat/completions")) << entry.path();
    // A model equal to the built-in default would suggest that the example forgot to set its own.
    EXPECT_NE(loaded->llm.model, LlmConfig{}.model) << entry.path() << " names the model it serves";
  }
  EXPECT_GE(examples, 3U) << "llama-server, Ollama and vLLM";
}

TEST(ApiKeyVariables, FillTheKeyOrFailNamingTheVariable) {
  // Stands in for the environment and keeps two cases apart: a variable that is set but empty
  // gives an empty string, an unset one gives nullopt. Both must lead to the same error.
  const auto lookup = [](std::string_view name) -> std::optional<std::string> {
    if (name == "SET_KEY") return "sk-from-env";
    if (name == "EMPTY_KEY") return "";
    return std::nullopt;
  };
  struct Case {
    const char* variable;
    const char* error;  // empty: loads with the variable's value as the key
  };
  for (const Case& c : {Case{"SET_KEY", ""},
                        Case{"EMPTY_KEY", "Invalid configuration: upstreams[A] api_key_env: environment variable "
                                          "EMPTY_KEY is not set or empty"},
                        Case{"UNSET_KEY", "Invalid configuration: upstreams[A] api_key_env: environment variable "
                                          "UNSET_KEY is not set or empty"}}) {
    // Upstream A names the variable under test, and B names none, which shows that an upstream
    // without a variable is left without a key.
    auto config = Config::from_yaml(std::string("upstreams:\n  - name: A\n    url: https://a\n    api_key_env: ") +
                                    c.variable + "\n  - name: B\n    url: https://b\n");
    // Parsing must succeed even for a variable that is unset, because the variables are read only
    // in the next step.
    ASSERT_TRUE(config.has_value()) << config.error().text();
    const auto read = read_api_key_variables(*config, lookup);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(read.has_value()) << read.error().text();
      EXPECT_EQ(config->upstreams[0].api_key, "sk-from-env");
      EXPECT_EQ(config->upstreams[1].api_key, std::nullopt);
    } else {
      ASSERT_FALSE(read.has_value()) << c.variable;
      // The message names the upstream by its name, A, not by its position in the list.
      EXPECT_EQ(read.error().text(), c.error);
    }
  }
}

TEST(ApiKeyVariables, ClientAndCatchAllKeysComeFromTheirVariables) {
  const auto lookup = [](std::string_view name) -> std::optional<std::string> {
    if (name == "ALICE_KEY") return "kg-alice";
    if (name == "OPENAI_KEY") return "sk-openai";
    if (name == "ANTHROPIC_KEY") return "sk-ant";
    return std::nullopt;
  };
  // Mixes both ways of giving a client key: alice's comes from a variable, while bob's is written
  // out and must survive the second step unchanged. The two catch-all keys each have their own
  // variable, so swapping them would show.
  auto config = Config::from_yaml(
      "server:\n  upstream_api_key_env: OPENAI_KEY\n  messages_upstream_api_key_env: ANTHROPIC_KEY\n"
      "  client_keys:\n    - {name: alice, key_env: ALICE_KEY}\n    - {name: bob, key: kg-bob}\n");
  ASSERT_TRUE(config.has_value()) << config.error().text();
  ASSERT_TRUE(read_api_key_variables(*config, lookup).has_value());
  EXPECT_EQ(config->server.client_keys[0].key, "kg-alice");
  EXPECT_EQ(config->server.client_keys[1].key, "kg-bob");
  EXPECT_EQ(config->server.upstream_api_key, "sk-openai");
  EXPECT_EQ(config->server.messages_upstream_api_key, "sk-ant");

  auto unset = Config::from_yaml("server:\n  client_keys:\n    - {name: carol, key_env: CAROL_KEY}\n");
  ASSERT_TRUE(unset.has_value());
  const auto read = read_api_key_variables(*unset, lookup);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text(),
            "Invalid configuration: server.client_keys[carol] key_env: environment variable CAROL_KEY is not set or "
            "empty");
}

TEST(LoadFromFile, ReadsParsesAndValidates) {
  testing::TempDir dir;
  const auto good = dir.write("good.yaml", "llm:\n  model: local-7b\n");
  // The empty endpoint is what gets reported; the error does not mention the quality of 0 that the
  // file also sets.
  const auto invalid = dir.write("invalid.yaml", "llm:\n  endpoint: ''\nimage_pipeline:\n  jpeg_quality: 0\n");

  const auto loaded = Config::load_from_file(good);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->llm.model, "local-7b");

  const auto rejected = Config::load_from_file(invalid);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().diagnostic(), R"(Validation("llm.endpoint must not be empty"))");
}

// The value 300 does not fit in a u8, whose maximum is 255, so it fails while parsing and not in
// validation. The position points at the value: two spaces, twelve letters of the key, the colon
// and a space put it at column 17.
TEST(LoadFromFile, ParseFailureCarriesTheReaderText) {
  const auto rejected = Config::from_yaml("image_pipeline:\n  jpeg_quality: 300\n");
  ASSERT_FALSE(rejected.has_value());
  ASSERT_TRUE(std::holds_alternative<ConfigError::Parse>(rejected.error().value()));
  EXPECT_EQ(rejected.error().cause_text(),
            "image_pipeline.jpeg_quality: invalid value: integer `300`, expected u8 at line 2 column 17");
}

TEST(LoadFromFile, ReadFailures) {
  testing::TempDir dir;
  // The byte 0xE9 is é in Latin-1 but an incomplete sequence in UTF-8.
  const auto latin1 = dir.write("latin1.yaml", "llm:\n  model: caf\xe9\n");
  // One byte over 16 MiB. The content is a single long YAML comment, so only its size can be the
  // reason for the refusal.
  const auto too_large = dir.write("large.yaml", std::string(16 * 1024 * 1024 + 1, '#'));

  struct Case {
    std::filesystem::path path;
    std::string diagnostic;
  };
  // An absent file is a read failure here, unlike in Config::load, where finding no candidate
  // gives NotFound. The operating system's own errors carry their code, 2 or 21; the checks made
  // by the loader itself appear as Custom.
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

// In a YAML merge, keys written in the entry win over merged ones. The second upstream therefore
// takes url and api_key from the first but keeps its own name, and its models are replaced by
// [m2], not added to [m1].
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
