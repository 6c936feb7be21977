/*
 * Renders one log message as text appended to the caller's buffer. The JSON style hands the
 * message on and returns, so the colour and thread id settings have no effect on it. The pretty
 * style is built here, piece by piece in output order; nothing clears the buffer first.
 */
#include "log/line_formatter.hpp"

#include <fmt/format.h>

#include <iterator>

#include "log/json_line.hpp"
#include "log/utc_time.hpp"

namespace keelgard::log {
namespace {

constexpr std::string_view kColourReset = "\x1b[0m";

std::string_view level_colour(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "\x1b[35m";
    case spdlog::level::debug: return "\x1b[34m";
    case spdlog::level::info: return "\x1b[32m";
    case spdlog::level::warn: return "\x1b[33m";
    // Takes err and also critical, which therefore prints in red under the label "ERROR".
    default: return "\x1b[31m";
  }
}

}  // namespace

std::string_view level_label(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO ";
    case spdlog::level::warn: return "WARN ";
    default: return "ERROR";
  }
}

void format_line(std::string& out, const spdlog::details::log_msg& msg, LineStyle style) {
  if (style.format == LineFormat::json) {
    format_json_line(out, msg);
    return;
  }
  append_rfc3339_utc(out, msg.time);
  out.push_back(' ');
  if (style.colour) out.append(level_colour(msg.level));
  out.append(level_label(msg.level));
  if (style.colour) out.append(kColourReset);
  out.push_back(' ');
  if (style.thread_id) fmt::format_to(std::back_inserter(out), "[{}] ", msg.thread_id);
  // The name and the payload are views with a length, not NUL-terminated strings, hence pointer
  // and size.
  out.append(msg.logger_name.data(), msg.logger_name.size());
  out.append(": ");
  out.append(msg.payload.data(), msg.payload.size());
  out.push_back('\n');
}

}  // namespace keelgard::log
