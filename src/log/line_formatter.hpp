#pragma once
// The one log line layout, shared by every output:
//   2026-12-15T04:12:24.123456Z INFO  [4711] keelgard::server: message
// The thread id is shown on the console only; the level is coloured when
// colours are on.

#include <spdlog/details/log_msg.h>

#include <string>
#include <string_view>

namespace keelgard::log {

struct LineStyle {
  bool colour = true;
  bool thread_id = true;
};

// The level in capitals, padded to five characters ("INFO ", "ERROR").
std::string_view level_label(spdlog::level::level_enum level);

// Appends one complete line, newline included.
void format_line(std::string& out, const spdlog::details::log_msg& msg, LineStyle style);

}  // namespace keelgard::log
