/*
 * Merges the command line, configuration and environment into plain options, then builds the sinks
 * from them and installs the loggers. The returned object must be held for as long as file logging
 * is needed, because its destruction stops the file sink.
 */
#include "main/logging_setup.hpp"

#include <unistd.h>

#include "log/console_sink.hpp"
#include "log/daily_file_sink.hpp"
#include "log/log.hpp"
#include "log/log_filter.hpp"

namespace keelgard::main {

// Only emptiness counts, so even NO_COLOR=0 turns colours off.
bool colour_enabled(const char* no_color) { return no_color == nullptr || *no_color == '\0'; }

LoggingOptions logging_options(const Args& args, const config::LoggingConfig& logging, const char* no_color) {
  LoggingOptions options;
  options.filter = args.log_level.value_or(logging.level);
  if (logging.file) options.file = std::filesystem::path(*logging.file);
  options.colour = colour_enabled(no_color);
  options.json = logging.format == "json";
  return options;
}

InstalledLogging::InstalledLogging(std::shared_ptr<log::DailyFileSink> file) : file_(std::move(file)) {}

InstalledLogging::~InstalledLogging() {
  // The installed loggers share this sink and are kept for the life of the process, so releasing
  // the pointer alone would not stop it. A moved-from object holds null and does nothing.
  if (file_) file_->stop();
}

std::expected<InstalledLogging, std::string> install_logging(const LoggingOptions& options) {
  const auto format = options.json ? log::LineFormat::json : log::LineFormat::pretty;
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<log::ConsoleSink>(options.colour, STDOUT_FILENO, format)};
  std::shared_ptr<log::DailyFileSink> file_sink;
  if (options.file) {
    auto file = log::UtcDailyFile::open(*options.file);
    // Returns before any logger is installed, so a failure leaves the previous set in place.
    if (!file) return std::unexpected(std::move(file.error()));
    file_sink = std::make_shared<log::DailyFileSink>(std::move(*file), options.colour, format);
    sinks.push_back(file_sink);
  }
  log::install_loggers(sinks, log::LogFilter::parse_or_info(options.filter).target_levels());
  return InstalledLogging(std::move(file_sink));
}

}  // namespace keelgard::main
