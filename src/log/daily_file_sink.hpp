#pragma once
// The log file output: lines are formatted by the logging thread, queued
// (bounded, dropping new lines when full) and written to the UTC daily file
// by a background thread, so a slow disk never slows a request.

#include <spdlog/sinks/sink.h>

#include <cstdint>

#include "log/background_line_writer.hpp"
#include "log/line_formatter.hpp"
#include "log/utc_daily_file.hpp"

namespace keelgard::log {

class DailyFileSink final : public spdlog::sinks::sink {
 public:
  DailyFileSink(UtcDailyFile file, bool colour, LineFormat format = LineFormat::pretty,
                std::size_t capacity = kLogQueueCapacity);

  void log(const spdlog::details::log_msg& msg) override;
  // The writer flushes after every batch; nothing is held back here.
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  // Writes everything queued so far and ends the writer thread; lines logged
  // afterwards are dropped. Called at exit so the file gets the last lines.
  void stop() { writer_.stop(); }
  std::uint64_t dropped() const { return writer_.dropped(); }

 private:
  const LineStyle style_;
  UtcDailyFile file_;            // used only by the writer thread, which it outlives
  BackgroundLineWriter writer_;  // last member: its thread starts once the file exists
};

}  // namespace keelgard::log
