#pragma once
// The log line layouts, shared by every output. "pretty":
//   2026-12-15T04:12:24.123456Z INFO  [4711] keelgard::server: message
// The thread id is shown on the console only; the level is coloured when
// colours are on. "json": one object per line (see json_line.hpp), the same
// on every output, never coloured.

#include <spdlog/details/log_msg.h>

#include <string>
#include <string_view>

namespace keelgard::log {

enum class LineFormat { pretty, json };

struct LineStyle {
  bool colour = true;
  bool thread_id = true;
  LineFormat format = LineFormat::pretty;
};

// The level in capitals, padded to five characters ("INFO ", "ERROR").
std::string_view level_label(spdlog::level::level_enum level);

// Appends one complete line, newline included.
void format_line(std::string& out, const spdlog::details::log_msg& msg, LineStyle style);

}  // namespace keelgard::log
