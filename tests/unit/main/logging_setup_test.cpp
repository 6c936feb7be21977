/*
 * Checks how logging_options merges the command line, the configuration and an environment value
 * into one set of options, and how colour_enabled reads that value.
 */
#include "main/logging_setup.hpp"

#include <gtest/gtest.h>

namespace keelgard::main {
namespace {

TEST(LoggingOptions, CommandLineLevelWinsOverTheConfiguration) {
  config::LoggingConfig logging;
  logging.level = "warn";
  Args args;
  EXPECT_EQ(logging_options(args, logging, nullptr).filter, "warn");
  // The configuration still says "warn" here, so the result shows precedence and not just a
  // fallback.
  args.log_level = "debug";
  EXPECT_EQ(logging_options(args, logging, nullptr).filter, "debug");
}

TEST(LoggingOptions, FileComesFromTheConfiguration) {
  config::LoggingConfig logging;
  // Without a configured path the option stays empty instead of holding an empty path.
  EXPECT_FALSE(logging_options(Args{}, logging, nullptr).file.has_value());
  logging.file = "logs/service.log";
  EXPECT_EQ(logging_options(Args{}, logging, nullptr).file, std::filesystem::path("logs/service.log"));
}

TEST(LoggingOptions, FormatJsonChoosesJsonLines) {
  config::LoggingConfig logging;
  EXPECT_FALSE(logging_options(Args{}, logging, nullptr).json);
  logging.format = "json";
  EXPECT_TRUE(logging_options(Args{}, logging, nullptr).json);
}

TEST(LoggingOptions, OnlyANonEmptyNoColorTurnsColoursOff) {
  // A null pointer stands for a variable that is not set, and an empty one counts the same.
  EXPECT_TRUE(colour_enabled(nullptr));
  EXPECT_TRUE(colour_enabled(""));
  EXPECT_FALSE(colour_enabled("1"));
  EXPECT_FALSE(colour_enabled("false"));  // any non-empty value counts
}

}  // namespace
}  // namespace keelgard::main
