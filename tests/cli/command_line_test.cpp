/*
 * Runs the keelgard binary with command lines that end it early, and checks its exit status,
 * standard output and standard error separately. Each test has a fresh Workspace, so the test
 * decides which configuration files the working directory holds.
 */
#include <gtest/gtest.h>

#include "keelgard_process.hpp"

namespace keelgard::cli_testing {
namespace {

constexpr std::string_view kDescription =
    "Local LLM preprocessor - guards the boundary between workspace and remote inference APIs";

TEST(CommandLine, VersionPrintsNameAndVersionWithoutReadingConfiguration) {
  Workspace workspace;  // holds no configuration at all
  for (const char* flag : {"-V", "--version"}) {
    const auto result = run_keelgard(workspace.options({flag}));
    EXPECT_EQ(result.exit_status, 0) << flag;
    // The whole output is compared, so a new version number has to be changed here too.
    EXPECT_EQ(result.out, "keelgard 0.1.0\n") << flag;
    EXPECT_EQ(result.err, "") << flag;
  }
}

TEST(CommandLine, ShortAndLongHelpDifferInTheirDescription) {
  Workspace workspace;
  const auto short_help = run_keelgard(workspace.options({"-h"}));
  const auto long_help = run_keelgard(workspace.options({"--help"}));

  // A failed run ends the test here, before its text is searched.
  ASSERT_EQ(short_help.exit_status, 0);
  ASSERT_EQ(long_help.exit_status, 0);
  EXPECT_EQ(short_help.err, "");
  EXPECT_EQ(long_help.err, "");
  // Each form must hold its own text and lack the other's, so printing the same help for both
  // flags fails.
  EXPECT_NE(short_help.out.find(kDescription), std::string::npos) << short_help.out;
  EXPECT_EQ(short_help.out.find("Command line arguments"), std::string::npos) << short_help.out;
  EXPECT_NE(long_help.out.find("Command line arguments"), std::string::npos) << long_help.out;
  EXPECT_EQ(long_help.out.find(kDescription), std::string::npos) << long_help.out;
  // The parts are looked up one by one, which leaves their order and spacing free to change.
  for (const auto* help : {&short_help.out, &long_help.out}) {
    for (std::string_view part : {"-c,--config", "CONFIG", "keelgard.yaml", "Configuration file path", "-l,--log-level",
                                  "LOG_LEVEL", "Log level (trace, debug, info, warn, error)", "-V,--version"}) {
      EXPECT_NE(help->find(part), std::string::npos) << part << " missing from:\n" << *help;
    }
  }
}

// Each parameter is one whole argument list.
class UsageError : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(UsageError, ExitsWithStatus2AndTheReasonOnStandardError) {
  Workspace workspace;
  workspace.write("keelgard.yaml", "{}\n");  // so only the command line can be at fault
  const auto result = run_keelgard(workspace.options(GetParam()));
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err, "");
  EXPECT_EQ(result.err.find("Error: "), std::string::npos) << "a usage error is not a start-up failure";
}

// An unknown long and short option, two options without their value, and a stray word alone and
// after a complete -c.
INSTANTIATE_TEST_SUITE_P(Cases, UsageError,
                         ::testing::Values(std::vector<std::string>{"--bogus"}, std::vector<std::string>{"-x"},
                                           std::vector<std::string>{"-c"}, std::vector<std::string>{"--log-level"},
                                           std::vector<std::string>{"stray"},
                                           std::vector<std::string>{"-c", "keelgard.yaml", "stray"}));

}  // namespace
}  // namespace keelgard::cli_testing
