/*
 * Runs the binary to failed starts, each in a fresh workspace, and checks exit status 1 and what
 * lands on each stream: log lines on standard output, the final error on standard error. The first
 * two tests fail while the configuration is loaded, so standard output must stay empty. The later
 * ones get past loading and fail on the bind address, so whether the banner appears shows which
 * log level took effect.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "keelgard_process.hpp"

namespace keelgard::cli_testing {
namespace {

constexpr std::string_view kBanner = "Starting KEELGARD v0.1.0";
constexpr std::string_view kConfigBanner = "Configuration loaded from: \"keelgard.yaml\"";

// Counts newline characters, so a last line without one is not counted: "Error: x\n" gives 1,
// "Error: x" gives 0.
std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')); }

TEST(Startup, MissingConfigurationExits1WithOneErrorLineAndNoBanner) {
  Workspace workspace;
  const auto result = run_keelgard(workspace.options({}));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Error: NotFound(\"Configuration file not found: \\\"keelgard.yaml\\\". "
            "Create one from config/default.yaml\")\n");
}

TEST(Startup, InvalidYamlExits1WithAParseError) {
  Workspace workspace;
  workspace.write("broken.yaml", "server: [unclosed\n");
  // The workspace holds no keelgard.yaml, so a parse error rather than NotFound also shows that -c
  // chose the file.
  const auto result = run_keelgard(workspace.options({"-c", "broken.yaml"}));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("Error: Parse(")) << result.err;
  EXPECT_EQ(line_count(result.err), 1u) << result.err;
}

// The tests below need the server: an invalid bind address ends the start
// right after both banners, which makes the logging observable.

constexpr std::string_view kInvalidBindWarn = "server:\n  bind: \"not-an-address\"\nlogging:\n  level: warn\n";

TEST(Startup, InvalidBindAddressExits1AfterBothBanners) {
  Workspace workspace;
  workspace.write("keelgard.yaml", "server:\n  bind: \"not-an-address\"\n");
  const auto result = run_keelgard(workspace.options({}));
  EXPECT_EQ(result.exit_status, 1);
  const auto banner = result.out.find(kBanner);
  ASSERT_NE(banner, std::string::npos) << result.out;
  // The search starts at the first banner's position, so the configuration banner must come after
  // it.
  EXPECT_NE(result.out.find(kConfigBanner, banner), std::string::npos) << result.out;
  EXPECT_TRUE(result.err.starts_with("Error: Config(Validation(\"Invalid bind address: ")) << result.err;
  EXPECT_EQ(line_count(result.err), 1u) << result.err;
}

struct LevelCase {
  std::vector<std::string> args;
  bool banners_logged;
};

class LogLevelChoice : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LogLevelChoice, CommandLineWinsOverTheConfiguration) {
  Workspace workspace;
  workspace.write("keelgard.yaml", kInvalidBindWarn);
  const auto result = run_keelgard(workspace.options(GetParam().args));
  ASSERT_EQ(result.exit_status, 1) << result.err;
  EXPECT_EQ(result.out.find(kBanner) != std::string::npos, GetParam().banners_logged) << result.out;
}

// The file's warn level hides the info banner, so true means the option replaced it. The last two
// cases differ only in target: warn on keelgard::main silences the banner, warn on
// keelgard::server leaves it to the general info level.
INSTANTIATE_TEST_SUITE_P(Cases, LogLevelChoice,
                         ::testing::Values(LevelCase{{}, false},                            // logging.level: warn
                                           LevelCase{{"-l", "debug"}, true},                // -l over the file
                                           LevelCase{{"--log-level", "error"}, false},      // -l over the file
                                           LevelCase{{"-l", "keelgard=loud"}, true},        // invalid: info
                                           LevelCase{{"-l", "keelgard::main=warn,info"}, false},
                                           LevelCase{{"-l", "keelgard::server=warn,info"}, true}));

}  // namespace
}  // namespace keelgard::cli_testing
