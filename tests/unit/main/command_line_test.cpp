/*
 * Parses argument lists and checks either the resulting settings or the reason to exit. The error
 * side of the result is not only for mistakes: version and help arrive there too, with status 0
 * and their text in out, while usage errors carry status 2 and text in err. A caller can thus
 * print both texts and exit with the status without telling the cases apart.
 */
#include "main/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace keelgard::main {
namespace {

auto parse(std::vector<const char*> args) {
  // Puts a program name in front, as argv[0] would be, so tests list only the real arguments.
  args.insert(args.begin(), "keelgard");
  return parse_command_line(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, DefaultsToKeelgardYamlAndNoLogLevel) {
  const auto args = parse({});
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(args->config, std::filesystem::path("keelgard.yaml"));
  EXPECT_FALSE(args->log_level.has_value());
}

TEST(CommandLine, TakesBothValuesUncheckedInEveryForm) {
  // In the last form only the first equals sign separates option from value: the log level keeps
  // its own "=debug". The word "nonsense" passes as well, since the parser does not judge filter
  // texts.
  for (const auto& form : std::vector<std::vector<const char*>>{
           {"-c", "dir/my config.yaml", "-l", "keelgard::server=debug,nonsense"},
           {"--config", "dir/my config.yaml", "--log-level", "keelgard::server=debug,nonsense"},
           {"--config=dir/my config.yaml", "--log-level=keelgard::server=debug,nonsense"}}) {
    const auto args = parse(form);
    ASSERT_TRUE(args.has_value()) << form[0] << ": " << args.error().err;
    EXPECT_EQ(args->config, std::filesystem::path("dir/my config.yaml"));
    EXPECT_EQ(args->log_level, "keelgard::server=debug,nonsense");
  }
}

TEST(CommandLine, EmptyLogLevelIsGivenNotAbsent) {
  const auto args = parse({"-l", ""});
  ASSERT_TRUE(args.has_value());
  // An optional without a value never equals a string, so this also proves that the level was set.
  EXPECT_EQ(args->log_level, "");
}

TEST(CommandLine, VersionAndHelpGoToStandardOutputWithStatus0) {
  const auto version = parse({"-V"});
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().status, 0);
  EXPECT_EQ(version.error().out, "keelgard 0.1.0\n");

  const auto short_help = parse({"-h"});
  const auto long_help = parse({"--help"});
  ASSERT_FALSE(short_help.has_value());
  ASSERT_FALSE(long_help.has_value());
  EXPECT_EQ(short_help.error().status, 0);
  EXPECT_EQ(long_help.error().status, 0);
  // The two help options must differ: -h and --help are not aliases for one text.
  EXPECT_NE(short_help.error().out, long_help.error().out);
  EXPECT_NE(long_help.error().out.find("Command line arguments"), std::string::npos);
  EXPECT_EQ(short_help.error().err + long_help.error().err, "");
}

TEST(CommandLine, UsageErrorsGoToStandardErrorWithStatus2) {
  // Covers an unknown option, both value options with their value missing, and a stray positional
  // argument.
  for (const auto& args : std::vector<std::vector<const char*>>{{"--nope"}, {"-c"}, {"extra"}, {"-l"}}) {
    const auto result = parse(args);
    ASSERT_FALSE(result.has_value()) << args[0];
    EXPECT_EQ(result.error().status, 2) << args[0];
    EXPECT_EQ(result.error().out, "") << args[0];
    EXPECT_NE(result.error().err, "") << args[0];
  }
}

}  // namespace
}  // namespace keelgard::main
