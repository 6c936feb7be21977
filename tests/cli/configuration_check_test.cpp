// --check-config, keys read from the environment, and what the configuration
// search says when it loads another file than the one asked for.

#include <gtest/gtest.h>

#include <algorithm>

#include "keelgard_process.hpp"

namespace keelgard::cli_testing {
namespace {

// The cases that share this text differ in what they do to KG_TEST_KEY. It ends inside the list
// item, so a case can append a further field at four spaces' indent to the same upstream, as
// key_and_key_variable does.
constexpr std::string_view kKeyedUpstream =
    "upstreams:\n  - name: openai\n    url: https://api.openai.com/v1\n    api_key_env: KG_TEST_KEY\n";

// One run of the binary and what it must print. The rows below fill the fields by position, so
// reordering the fields means reordering the rows.
struct CheckCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> args;
  // A value sets the variable for the child; nullopt removes it, even when the environment running
  // the tests has it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  int status;
  std::string out;           // exact standard output
  std::string err_prefix;    // standard error starts with it (one line); empty: no error output
  std::string err_excludes;  // never in standard error

  // GoogleTest finds this through argument-dependent lookup and shows the case's name in failures
  // in place of the struct's bytes.
  friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

class ConfigurationCheck : public ::testing::TestWithParam<CheckCase> {};

// Writes the case's files, runs the binary to its end and compares both streams. A run that went
// on serving would not exit by itself: finish() would have to kill it at its time limit.
TEST_P(ConfigurationCheck, ReportsOneLineAndNeverServes) {
  const CheckCase& c = GetParam();
  Workspace workspace;
  for (const auto& [path, content] : c.files) workspace.write(path, content);
  auto options = workspace.options(c.args);
  // These go after HOME and the XDG variables that options() sets. merged_environment() applies
  // entries in order, so a case can override those too.
  options.env.insert(options.env.end(), c.env.begin(), c.env.end());
  const auto result = run_keelgard(options);

  EXPECT_EQ(result.exit_status, c.status) << result.out << result.err;
  EXPECT_EQ(result.out, c.out);
  if (c.err_prefix.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    // Only the start is compared, so a row can stop before text it does not want to pin, as
    // invalid_yaml does after "Error: Parse(".
    EXPECT_TRUE(result.err.starts_with(c.err_prefix)) << result.err;
    // Exactly one newline: a second message after the expected one fails although the prefix
    // matches.
    EXPECT_EQ(std::ranges::count(result.err, '\n'), 1) << result.err;
  }
  // Keeps key values out of the message. In key_and_key_variable, "sk-" covers both the key in the
  // file and the one in the environment. The guard is needed because find() of an empty string
  // returns 0, not npos.
  if (!c.err_excludes.empty()) EXPECT_EQ(result.err.find(c.err_excludes), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurationCheck,
    ::testing::Values(
        CheckCase{"valid", {{"keelgard.yaml", "llm:\n  model: small\n"}}, {"--check-config"}, {}, 0,
                  "keelgard.yaml: configuration OK\n", "", ""},
        CheckCase{"named_file", {{"conf/mine.yaml", "{}\n"}}, {"--check-config", "-c", "conf/mine.yaml"}, {}, 0,
                  "conf/mine.yaml: configuration OK\n", "", ""},
        CheckCase{"found_by_the_search", {{"config/default.yaml", "{}\n"}}, {"--check-config"}, {}, 0,
                  "config/default.yaml: configuration OK\n", "", ""},
        CheckCase{"missing_file", {}, {"--check-config", "-c", "absent.yaml"}, {}, 1, "",
                  "Error: NotFound(\"Configuration file not found: \\\"absent.yaml\\\".", ""},
        CheckCase{"invalid_yaml", {{"keelgard.yaml", "server: [unclosed\n"}}, {"--check-config"}, {}, 1, "",
                  "Error: Parse(", ""},
        CheckCase{"invalid_value", {{"keelgard.yaml", "image_pipeline:\n  jpeg_quality: 0\n"}}, {"--check-config"}, {},
                  1, "", "Error: Validation(\"image_pipeline.jpeg_quality must be between 1 and 100\")", ""},
        CheckCase{"invalid_bind_address", {{"keelgard.yaml", "server:\n  bind: \"localhost:8080\"\n"}},
                  {"--check-config"}, {}, 1, "", "Error: Config(Validation(\"Invalid bind address: ", ""},
        CheckCase{"key_variable_set",
                  {{"keelgard.yaml", std::string(kKeyedUpstream)}},
                  {"--check-config"},
                  {{"KG_TEST_KEY", "sk-test-secret"}},
                  0,
                  "keelgard.yaml: configuration OK\n",
                  "",
                  ""},
        CheckCase{"key_variable_unset",
                  {{"keelgard.yaml", std::string(kKeyedUpstream)}},
                  {"--check-config"},
                  {{"KG_TEST_KEY", std::nullopt}},
                  1,
                  "",
                  "Error: Validation(\"upstreams[openai] api_key_env: environment variable KG_TEST_KEY is not set "
                  "or empty\")",
                  ""},
        CheckCase{"key_variable_empty",
                  {{"keelgard.yaml", std::string(kKeyedUpstream)}},
                  {},
                  {{"KG_TEST_KEY", ""}},
                  1,
                  "",
                  "Error: Validation(\"upstreams[openai] api_key_env: environment variable KG_TEST_KEY is not set",
                  ""},
        CheckCase{"key_and_key_variable",
                  {{"keelgard.yaml", std::string(kKeyedUpstream) + "    api_key: sk-in-the-file\n"}},
                  {"--check-config"},
                  {{"KG_TEST_KEY", "sk-test-secret"}},
                  1,
                  "",
                  "Error: Validation(\"upstreams[openai] gives both api_key and api_key_env; keep one\")",
                  "sk-"},
        CheckCase{"open_bind_without_client_keys", {{"keelgard.yaml", "server:\n  bind: \"0.0.0.0:8080\"\n"}},
                  {"--check-config"}, {}, 1, "",
                  "Error: Config(Validation(\"server.bind 0.0.0.0:8080: binding a non-loopback address needs "
                  "server.client_keys, or set server.allow_open_bind: true\"))",
                  ""},
        CheckCase{"open_bind_allowed",
                  {{"keelgard.yaml", "server:\n  bind: \"0.0.0.0:8080\"\n  allow_open_bind: true\n"}},
                  {"--check-config"}, {}, 0, "keelgard.yaml: configuration OK\n", "", ""},
        CheckCase{"open_bind_with_client_keys",
                  {{"keelgard.yaml", "server:\n  bind: \"0.0.0.0:8080\"\n  upstream_api_key_env: KG_OPENAI\n"
                                     "  messages_upstream_api_key_env: KG_ANTHROPIC\n"
                                     "  client_keys: [{name: alice, key_env: KG_ALICE}]\n"}},
                  {"--check-config"},
                  {{"KG_OPENAI", "sk-o"}, {"KG_ANTHROPIC", "sk-a"}, {"KG_ALICE", "kg-alice-secret"}},
                  0,
                  "keelgard.yaml: configuration OK\n",
                  "",
                  ""},
        CheckCase{"client_keys_without_catch_all_key",
                  {{"keelgard.yaml", "server:\n  client_keys: [{name: alice, key: kg-alice-secret}]\n"}},
                  {"--check-config"},
                  {},
                  1,
                  "",
                  "Error: Config(Validation(\"server.client_keys: clients' keys are not forwarded, so the catch-all "
                  "needs server.upstream_api_key_env\"))",
                  "kg-alice-secret"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share the fixture's name, because the parameterized suite is registered as
// Cases/ConfigurationCheck.
TEST(ConfigurationCheck, HelpListsTheOption) {
  Workspace workspace;
  for (const char* flag : {"-h", "--help"}) {
    const auto help = run_keelgard(workspace.options({flag}));
    EXPECT_NE(help.out.find("--check-config"), std::string::npos) << help.out;
  }
}

// Asks for mine.yaml twice, first while it is absent and the search settles on
// config/default.yaml, then once it exists.
TEST(ConfigurationSearch, WarnsWhichFileWasLoadedInsteadOfTheOneAskedFor) {
  Workspace workspace;
  // An invalid bind address ends the start right after the banners and the warning.
  workspace.write("config/default.yaml", "server:\n  bind: \"not-an-address\"\n");
  const auto result = run_keelgard(workspace.options({"-c", "mine.yaml"}));
  EXPECT_EQ(result.exit_status, 1);
  // This line names the file asked for even though another one was loaded; only the warning tells
  // which.
  const auto loaded = result.out.find("Configuration loaded from: \"mine.yaml\"");
  const auto warning = result.out.find("Configuration file \"mine.yaml\" not found; loaded \"config/default.yaml\" instead");
  // The offsets are used below, so a missing text has to end the test here.
  ASSERT_NE(loaded, std::string::npos) << result.out;
  ASSERT_NE(warning, std::string::npos) << result.out;
  EXPECT_LT(loaded, warning);
  // Cuts out what precedes the message on its own line, where the log level stands. With the
  // newline at 40 and the message at 65, that is 24 characters from 41; without a newline it
  // starts at 0.
  const auto line_start = result.out.rfind('\n', warning);
  const std::string line = result.out.substr(line_start == std::string::npos ? 0 : line_start + 1,
                                             warning - (line_start == std::string::npos ? 0 : line_start + 1));
  EXPECT_NE(line.find("WARN"), std::string::npos) << line;

  // config/default.yaml is still there, so this also shows that the file asked for is preferred
  // when both exist.
  workspace.write("mine.yaml", "server:\n  bind: \"not-an-address\"\n");
  const auto found = run_keelgard(workspace.options({"-c", "mine.yaml"}));
  EXPECT_EQ(found.out.find("not found"), std::string::npos) << found.out;
}

}  // namespace
}  // namespace keelgard::cli_testing
