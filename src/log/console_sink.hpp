#pragma once
// Standard output: each line written whole, synchronously, by the thread
// that logs it, with one write call per line (no buffer to lose on exit).

#include <spdlog/sinks/sink.h>

#include <mutex>

#include "log/line_formatter.hpp"

namespace keelgard::log {

class ConsoleSink final : public spdlog::sinks::sink {
 public:
  explicit ConsoleSink(bool colour, int fd = 1, LineFormat format = LineFormat::pretty)
      : style_{.colour = colour, .thread_id = true, .format = format}, fd_(fd) {}

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override {}
  // The layout is fixed; spdlog's pattern machinery does not apply.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  const LineStyle style_;
  const int fd_;
  std::mutex write_mutex_;  // keeps lines from different threads whole
};

}  // namespace keelgard::log
