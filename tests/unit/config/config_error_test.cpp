/*
 * Checks the texts a ConfigError gives for each kind of failure, and the escaping done by quoted.
 * Each table row builds one error and lists its three forms: the sentence from text, the
 * structured form from diagnostic, and the bare cause from cause_text. The second test covers
 * quoted on its own, with control characters, non-ASCII text and invalid bytes.
 */
#include "config/config_error.hpp"

#include <gtest/gtest.h>

namespace keelgard::config {
namespace {

struct FormCase {
  const char* name;
  ConfigError error;
  std::string text;
  // Names the variant and quotes its strings, so quotes inside a message appear escaped here but
  // not in the plain text.
  std::string diagnostic;
  // The reason without the leading sentence; empty for the not-found and validation errors.
  std::string cause;
};

class ConfigErrorForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(ConfigErrorForms, TextDiagnosticAndCause) {
  const FormCase& c = GetParam();
  EXPECT_EQ(c.error.text(), c.text);
  EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  EXPECT_EQ(c.error.cause_text(), c.cause);
}

// A file-read error takes its shape from the code. With 21 it is an Os error and the number is
// added to the text; with 0 it is a Custom error, which shows no number and labels its message as
// error. The not-found text stands without a prefix, while parse and validation errors each get
// one.
INSTANTIATE_TEST_SUITE_P(
    Variants, ConfigErrorForms,
    ::testing::Values(
        FormCase{"os_file_read", ConfigError(ConfigError::FileRead{"Is a directory", "IsADirectory", 21}),
                 "Failed to read configuration file: Is a directory (os error 21)",
                 R"(FileRead(Os { code: 21, kind: IsADirectory, message: "Is a directory" }))",
                 "Is a directory (os error 21)"},
        FormCase{"own_file_read",
                 ConfigError(ConfigError::FileRead{"stream did not contain valid UTF-8", "InvalidData", 0}),
                 "Failed to read configuration file: stream did not contain valid UTF-8",
                 R"(FileRead(Custom { kind: InvalidData, error: "stream did not contain valid UTF-8" }))",
                 "stream did not contain valid UTF-8"},
        FormCase{"parse",
                 ConfigError(ConfigError::Parse{"server: invalid type: integer `5`, expected struct ServerConfig"}),
                 "Failed to parse configuration: server: invalid type: integer `5`, expected struct ServerConfig",
                 R"(Parse(Error("server: invalid type: integer `5`, expected struct ServerConfig")))",
                 "server: invalid type: integer `5`, expected struct ServerConfig"},
        FormCase{"not_found",
                 ConfigError(ConfigError::NotFound{
                     R"(Configuration file not found: "keelgard.yaml". Create one from config/default.yaml)"}),
                 R"(Configuration file not found: "keelgard.yaml". Create one from config/default.yaml)",
                 R"(NotFound("Configuration file not found: \"keelgard.yaml\". Create one from config/default.yaml"))",
                 ""},
        FormCase{"validation", ConfigError::validation("upstreams: model 'm1' is mapped to multiple upstreams"),
                 "Invalid configuration: upstreams: model 'm1' is mapped to multiple upstreams",
                 R"(Validation("upstreams: model 'm1' is mapped to multiple upstreams"))", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Quoted, EscapesLikeADebugPrintedString) {
  const std::pair<std::string, std::string> cases[] = {
      {"keelgard.yaml", R"("keelgard.yaml")"},
      {R"(a "b" c\d)", R"("a \"b\" c\\d")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string("nul\0esc\x1b del\x7f", 13), R"("nul\0esc\u{1b} del\u{7f}")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // printable non-ASCII stays as is
      {"c1\xc2\x85", R"("c1\u{85}")"},
      {"bad\xff", R"("bad\xFF")"},
      {"it's", R"("it's")"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(config::quoted(input), expected) << input;
}

}  // namespace
}  // namespace keelgard::config
