#include "log/console_sink.hpp"

#include <unistd.h>

#include <cerrno>

namespace keelgard::log {

void ConsoleSink::log(const spdlog::details::log_msg& msg) {
  std::string line;
  line.reserve(128 + msg.payload.size());
  format_line(line, msg, style_);
  std::lock_guard lock(write_mutex_);
  std::string_view rest = line;
  while (!rest.empty()) {
    const auto written = ::write(fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a closed or full output loses the line, nothing more
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace keelgard::log
