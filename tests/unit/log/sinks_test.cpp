/*
 * Logs through the two real sinks and reads back what arrived, from a pipe for the console and
 * from disk for the daily file. Times and thread ids vary here, so lines are matched by pattern.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "log/console_sink.hpp"
#include "log/daily_file_sink.hpp"
#include "temp_dir.hpp"

namespace keelgard::log {
namespace {

using testing::TempDir;

spdlog::details::log_msg log_line(std::string_view text) {
  return spdlog::details::log_msg(spdlog::source_loc{}, "keelgard::http", spdlog::level::warn, text);
}

TEST(ConsoleSink, WritesWholeLinesWithTheThreadId) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    // Both short lines fit in the pipe's buffer, so logging does not block although nobody reads
    // until the sink is gone.
    ConsoleSink sink(/*colour=*/false, fds[1]);
    sink.log(log_line("one"));
    sink.log(log_line("two"));
  }
  ::close(fds[1]);
  std::string out(4096, '\0');
  // A failed read returns -1; raising it to 0 leaves an empty string that fails the match, where a
  // cast of -1 would ask for an enormous size.
  out.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(fds[0], out.data(), out.size()))));
  ::close(fds[0]);
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z WARN  \[\d+\] keelgard::http: (one|two)\n)");
  // With no newline at all, npos + 1 wraps to 0 and the first match below fails on an empty
  // string.
  const auto first_end = out.find('\n') + 1;
  EXPECT_TRUE(std::regex_match(out.substr(0, first_end), line)) << out;
  EXPECT_TRUE(std::regex_match(out.substr(first_end), line)) << out;
}

TEST(DailyFileSink, WritesLinesWithoutThreadIdThroughTheBackgroundWriter) {
  TempDir dir;
  auto file = UtcDailyFile::open(dir.path() / "logs" / "service.log");
  ASSERT_TRUE(file.has_value()) << file.error();
  // Has to be read before the file is moved into the sink.
  const auto path = file->current_path();
  DailyFileSink sink(std::move(*file), /*colour=*/false);
  sink.log(log_line("disk line"));
  // Lines are written in the background, so the file may only be read once stop() has returned.
  sink.stop();

  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z WARN  keelgard::http: disk line\n)");
  EXPECT_TRUE(std::regex_match(content.str(), line)) << content.str();
}

}  // namespace
}  // namespace keelgard::log
