/*
 * Formats log messages stamped with one fixed time as JSON lines and compares the text, in whole
 * or at its end. The request id is not part of the message: format_json_line picks it up from
 * whichever RequestIdScope is alive at the call, so the block structure of that test is what
 * drives its results. The last test reaches the same layout through format_line.
 */
#include "log/json_line.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "log/line_formatter.hpp"
#include "log/request_id.hpp"
#include "sample_time.hpp"

namespace keelgard::log {
namespace {

using namespace std::chrono;

using testing::kSampleTime;

// The message only views the text, which therefore has to live until format_json_line returns.
std::string json_line(spdlog::level::level_enum level, std::string_view text) {
  spdlog::details::log_msg msg(kSampleTime, spdlog::source_loc{}, "keelgard::server", level, text);
  std::string line;
  format_json_line(line, msg);
  return line;
}

TEST(JsonLine, OneObjectPerLineWithTimeLevelTargetMessage) {
  EXPECT_EQ(json_line(spdlog::level::info, "Listening"),
            R"({"ts":"2026-12-15T04:12:24.123456Z","level":"info","target":"keelgard::server","message":"Listening"})"
            "\n");
  // The names are this format's own: spdlog calls the second of these levels "warning" by default,
  // while the line must say "warn".
  EXPECT_NE(json_line(spdlog::level::err, "x").find(R"("level":"error")"), std::string::npos);
  EXPECT_NE(json_line(spdlog::level::warn, "x").find(R"("level":"warn")"), std::string::npos);
}

TEST(JsonLine, LineLoggedForARequestEndsWithItsId) {
  {
    // The id is written as 16 hex digits, so the two leading zeros of this value must survive.
    const RequestIdScope request(0x00c0ffee12345678);
    EXPECT_TRUE(json_line(spdlog::level::info, "x").ends_with(R"("message":"x","request_id":"00c0ffee12345678"})"
                                                              "\n"));
    {
      const RequestIdScope inner(0xffffffffffffffff);
      EXPECT_TRUE(json_line(spdlog::level::info, "x").ends_with(R"("request_id":"ffffffffffffffff"})"
                                                                "\n"));
    }
    // The inner scope has ended, so the outer id must be back rather than cleared.
    EXPECT_NE(json_line(spdlog::level::info, "x").find("00c0ffee12345678"), std::string::npos);
  }
  EXPECT_EQ(json_line(spdlog::level::info, "x").find("request_id"), std::string::npos);
}

TEST(JsonLine, NoTextBreaksTheLineOrForgesAField) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  // The nul case is 12 bytes long, counted by hand because the text holds a NUL, and its literal
  // is split so that \x07 does not swallow the "de" of "del" as hex digits. In the last case the
  // lone C3 and the cut-off pair E2 82 each become a single U+FFFD.
  const Case cases[] = {
      {"a\nb\r\nc", R"(a\nb\r\nc)"},
      {R"(x","level":"error)", R"(x\",\"level\":\"error)"},
      {R"(back\slash)", R"(back\\slash)"},
      {std::string_view("nul\0bel\x07" "del\x7f", 12), R"(nul\u0000bel\u0007del\u007f)"},
      {"\x1b[31mred", R"(\u001b[31mred)"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"bad \xC3 and \xE2\x82 end", "bad \xEF\xBF\xBD and \xEF\xBF\xBD end"},
  };
  for (const auto& c : cases) {
    const std::string line = json_line(spdlog::level::info, c.text);
    const std::string expected_end = std::string(R"("message":")") + std::string(c.written) + "\"}\n";
    EXPECT_TRUE(line.ends_with(expected_end)) << line;
    // The first newline found must be the last byte, so no raw one is left inside the message.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
}

TEST(JsonLine, StyleChoosesTheJsonLayout) {
  spdlog::details::log_msg msg(kSampleTime, spdlog::source_loc{}, "keelgard::server", spdlog::level::info, "hi");
  std::string pretty;
  std::string json;
  format_line(pretty, msg, {.colour = true, .thread_id = true});
  format_line(json, msg, {.colour = true, .thread_id = true, .format = LineFormat::json});
  EXPECT_EQ(pretty.find('{'), std::string::npos);
  // Colour and thread id are switched on above, yet the line equals the one formatted without any
  // style: the JSON layout ignores both.
  EXPECT_EQ(json, json_line(spdlog::level::info, "hi"));
}

}  // namespace
}  // namespace keelgard::log
