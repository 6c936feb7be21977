/*
 * Runs the real binary with a logging section and compares its two log outputs, captured standard
 * output and a dated file in the workspace. The tests take the UTC date before the run and, when
 * that day's file reads as empty, try the date after it, because the file name carries the date.
 * Colour, line layout, JSON form and a log directory that cannot be created are checked in turn.
 * Except in the last case, the start is meant to fail with status 1 after logging is up, so no
 * server has to be stopped.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <regex>
#include <sstream>

#include "keelgard_process.hpp"

namespace keelgard::cli_testing {
namespace {

// An invalid bind address ends the start right after both banners (needs the server).
constexpr std::string_view kConfigWithFile =
    "server:\n  bind: \"not-an-address\"\nlogging:\n  file: \"logs/deep/service.log\"\n";

// One NO_COLOR setting and whether escape codes are then expected.
struct ColourCase {
  // nullopt removes the variable from the child's environment, while "" sets it to an empty value;
  // both leave colours on, and only "1" turns them off.
  std::optional<std::string> no_color;
  bool coloured;
};

class LogColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(LogColours, NoColorSetNonEmptyTurnsColoursOffOnBothOutputs) {
  Workspace workspace;
  workspace.write("keelgard.yaml", kConfigWithFile);
  auto options = workspace.options({});
  options.env.emplace_back("NO_COLOR", GetParam().no_color);
  // Taken before the start, since a run that begins at 23:59:59 may name its file after either
  // day.
  const auto day_before = utc_date_today();
  const auto result = run_keelgard(options);
  ASSERT_EQ(result.exit_status, 1) << result.err;

  auto file = workspace.read("logs/deep/service.log." + day_before);
  if (file.empty()) file = workspace.read("logs/deep/service.log." + utc_date_today());  // ran across midnight
  // Both banners must be present first: with NO_COLOR=1 the checks below look for the absence of
  // an escape byte, which empty output would also satisfy.
  ASSERT_NE(result.out.find("Starting KEELGARD v0.1.0"), std::string::npos) << result.out;
  ASSERT_NE(file.find("Starting KEELGARD v0.1.0"), std::string::npos) << file;
  // Every ANSI colour sequence begins with the ESC byte 0x1b, so finding one anywhere counts as
  // coloured.
  EXPECT_EQ(result.out.find('\x1b') != std::string::npos, GetParam().coloured) << result.out;
  EXPECT_EQ(file.find('\x1b') != std::string::npos, GetParam().coloured) << file;
}

INSTANTIATE_TEST_SUITE_P(Cases, LogColours,
                         ::testing::Values(ColourCase{std::nullopt, true}, ColourCase{"", true},
                                           ColourCase{"1", false}));

TEST(LogFile, WritesTodaysUtcFileInACreatedDirectoryWithoutThreadIds) {
  Workspace workspace;
  workspace.write("keelgard.yaml", kConfigWithFile);
  auto options = workspace.options({});
  options.env.emplace_back("NO_COLOR", "1");
  const auto day_before = utc_date_today();
  const auto result = run_keelgard(options);
  const auto day_after = utc_date_today();
  ASSERT_EQ(result.exit_status, 1) << result.err;

  // The path is checked on disk as well as read, so a missing directory or file fails here with
  // its name instead of as a failed pattern match later.
  const auto file_name = workspace.path() / "logs/deep" / ("service.log." + day_before);
  ASSERT_TRUE(std::filesystem::exists(file_name) ||
              std::filesystem::exists(workspace.path() / "logs/deep" / ("service.log." + day_after)))
      << file_name;
  auto file = workspace.read("logs/deep/service.log." + day_before);
  if (file.empty()) file = workspace.read("logs/deep/service.log." + day_after);

  // Matches a UTC time with six fractional digits, such as 2024-05-01T09:30:00.123456Z.
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)";
  // The file pattern goes straight from the level to the target, so a banner with a bracketed
  // thread id between them would not match; the console pattern requires that id. NO_COLOR=1
  // matters here, because escape codes inside the line would break both patterns.
  const std::regex file_line(stamp + R"( INFO  keelgard::main: Starting KEELGARD v0\.1\.0)");
  const std::regex console_line(stamp + R"( INFO  \[\d+\] keelgard::main: Starting KEELGARD v0\.1\.0)");
  EXPECT_TRUE(std::regex_search(file, file_line)) << file;
  EXPECT_TRUE(std::regex_search(result.out, console_line)) << result.out;
  // Both outputs receive the same messages.
  EXPECT_EQ(std::ranges::count(file, '\n'), std::ranges::count(result.out, '\n')) << file << "---\n" << result.out;
}

TEST(LogFormat, JsonWritesOneObjectPerLineToBothOutputsWithoutColour) {
  Workspace workspace;
  // The shared text ends inside the logging mapping, so a line indented by two spaces becomes
  // another key of that section.
  workspace.write("keelgard.yaml", std::string(kConfigWithFile) + "  format: json\n");
  const auto day_before = utc_date_today();
  const auto result = run_keelgard(workspace.options({}));  // colours would be on: NO_COLOR is not set
  ASSERT_EQ(result.exit_status, 1) << result.err;
  auto file = workspace.read("logs/deep/service.log." + day_before);
  if (file.empty()) file = workspace.read("logs/deep/service.log." + utc_date_today());

  // The message part accepts either a plain character or a backslash with the character after it,
  // so an escaped quote does not end the string early.
  const std::regex line(R"re(\{"ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z","level":"(info|warn|error)",)re"
                        R"re("target":"keelgard::\w+","message":"([^"\\]|\\.)*"\})re");
  const std::string* outputs[] = {&result.out, &file};
  for (const std::string* output : outputs) {
    // Without this check an empty output would pass, as the loop below would have no line to test.
    ASSERT_FALSE(output->empty());
    EXPECT_EQ(output->find('\x1b'), std::string::npos) << *output;
    std::istringstream lines(*output);
    // regex_match has to cover the whole line, so text before or after the JSON object fails,
    // unlike the regex_search used for the plain format.
    for (std::string text; std::getline(lines, text);) EXPECT_TRUE(std::regex_match(text, line)) << text;
  }
  EXPECT_NE(result.out.find(R"("target":"keelgard::main","message":"Configuration loaded from: \"keelgard.yaml\""})"),
            std::string::npos)
      << result.out;
  // With JSON the two outputs are equal byte for byte; the plain format can only be compared by
  // line count, since only its console lines carry a thread id.
  EXPECT_EQ(file, result.out);
}

TEST(LogFile, UncreatableDirectoryStopsTheStartAbnormally) {
  Workspace workspace;
  // A regular file takes the name the log path needs as a directory, so creating the directory
  // must fail whatever the user's permissions.
  workspace.write("blocker", "a file where the log directory should be\n");
  workspace.write("keelgard.yaml", "logging:\n  file: \"blocker/service.log\"\n");
  const auto result = run_keelgard(workspace.options({}));
  // The process ends by a signal here, so exit_status is empty and signal holds the value.
  EXPECT_EQ(result.signal, SIGABRT);
  EXPECT_NE(result.err.find("initializing rolling file appender failed"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "") << "nothing is logged before logging is installed";
}

}  // namespace
}  // namespace keelgard::cli_testing
