/*
 * Builds messages with a fixed time and thread id, runs them through format_line with different
 * styles and compares complete lines, so each blank and escape code counts. Labels and the time's
 * digits are also checked at their edges.
 */
#include "log/line_formatter.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "sample_time.hpp"

namespace keelgard::log {
namespace {

using namespace std::chrono;

using testing::kSampleTime;

spdlog::details::log_msg message(spdlog::level::level_enum level, std::string_view text) {
  spdlog::details::log_msg msg(kSampleTime, spdlog::source_loc{}, "keelgard::server", level, text);
  // Replaces the id of the running thread, which changes from run to run, so that the expected
  // text can name it.
  msg.thread_id = 4711;
  return msg;
}

std::string format(const spdlog::details::log_msg& msg, LineStyle style) {
  std::string line;
  format_line(line, msg, style);
  return line;
}

TEST(LineFormatter, ConsoleLineCarriesTimeLevelThreadTargetMessage) {
  // Two blanks follow INFO: one pads the label to five characters, the other separates the fields.
  // ERROR fills all five and is followed by one.
  EXPECT_EQ(format(message(spdlog::level::info, "Listening"), {.colour = false, .thread_id = true}),
            "2026-12-15T04:12:24.123456Z INFO  [4711] keelgard::server: Listening\n");
}

TEST(LineFormatter, FileLineHasNoThreadId) {
  EXPECT_EQ(format(message(spdlog::level::warn, "slow"), {.colour = false, .thread_id = false}),
            "2026-12-15T04:12:24.123456Z WARN  keelgard::server: slow\n");
}

TEST(LineFormatter, ColourWrapsOnlyTheLevel) {
  // The padding blank belongs to the label and so sits before the reset code, inside the coloured
  // part; the target and message come after the reset.
  EXPECT_EQ(format(message(spdlog::level::info, "x"), {.colour = true, .thread_id = false}),
            "2026-12-15T04:12:24.123456Z \x1b[32mINFO \x1b[0m keelgard::server: x\n");
  EXPECT_EQ(format(message(spdlog::level::err, "x"), {.colour = true, .thread_id = false}),
            "2026-12-15T04:12:24.123456Z \x1b[31mERROR\x1b[0m keelgard::server: x\n");
}

TEST(LineFormatter, LevelsAreCapitalsPaddedToFive) {
  const std::pair<spdlog::level::level_enum, std::string_view> cases[] = {
      {spdlog::level::trace, "TRACE"}, {spdlog::level::debug, "DEBUG"}, {spdlog::level::info, "INFO "},
      {spdlog::level::warn, "WARN "},  {spdlog::level::err, "ERROR"},
  };
  for (const auto& [level, label] : cases) EXPECT_EQ(level_label(level), label);
}

TEST(LineFormatter, TimeKeepsLeadingZerosAndWholeSeconds) {
  // Seven microseconds past midnight must give .000007: six digits are written even when nearly
  // all are zero, so lines keep the same width and sort by time as text.
  const auto midnight = sys_days{year{2027} / January / 1} + 7us;
  spdlog::details::log_msg msg(midnight, spdlog::source_loc{}, "keelgard::main", spdlog::level::info, "m");
  EXPECT_EQ(format(msg, {.colour = false, .thread_id = false}),
            "2027-01-01T00:00:00.000007Z INFO  keelgard::main: m\n");
}

}  // namespace
}  // namespace keelgard::log
