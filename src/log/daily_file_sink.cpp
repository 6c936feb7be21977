/*
 * Formats each message on the logging thread and queues it for writer_, whose thread runs the
 * lambda below to write and flush one batch at a time.
 */
#include "log/daily_file_sink.hpp"

namespace keelgard::log {

DailyFileSink::DailyFileSink(UtcDailyFile file, bool colour, LineFormat format, std::size_t capacity)
    : style_{.colour = colour, .thread_id = false, .format = format},
      file_(std::move(file)),
      writer_(
          [this](std::span<const QueuedLine> lines) {
            file_.write(lines);
            file_.flush();
          },
          capacity) {}

void DailyFileSink::log(const spdlog::details::log_msg& msg) {
  std::string line;
  line.reserve(96 + msg.payload.size());
  format_line(line, msg, style_);
  // The result is ignored because the queue itself counts dropped lines.
  writer_.submit({msg.time, std::move(line)});
}

}  // namespace keelgard::log
