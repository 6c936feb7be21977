#pragma once
// Installs the process-wide logging from the command line and the
// configuration: one filter, standard output always, the UTC daily file when
// `logging.file` is set.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "main/command_line.hpp"

namespace keelgard::log {
class DailyFileSink;
}

namespace keelgard::main {

struct LoggingOptions {
  std::string filter = "info";
  std::optional<std::filesystem::path> file;  // name prefix of the daily files
  bool colour = true;
  bool json = false;  // logging.format: json

  bool operator==(const LoggingOptions&) const = default;
};

// NO_COLOR set to a non-empty value turns colours off; empty or unset keeps them.
bool colour_enabled(const char* no_color);

// The -l value wins over `logging.level`; `no_color` is the NO_COLOR value (null when unset).
LoggingOptions logging_options(const Args& args, const config::LoggingConfig& logging, const char* no_color);

// Keeps the file writer running while logging is in use; on destruction the
// lines still queued are written before the writer thread ends.
class InstalledLogging {
 public:
  explicit InstalledLogging(std::shared_ptr<log::DailyFileSink> file);
  InstalledLogging(InstalledLogging&&) noexcept = default;
  InstalledLogging& operator=(InstalledLogging&&) noexcept = default;
  ~InstalledLogging();

 private:
  std::shared_ptr<log::DailyFileSink> file_;
};

// Fails only when the log file or its directory cannot be created; the error
// says which path and why.
std::expected<InstalledLogging, std::string> install_logging(const LoggingOptions& options);

}  // namespace keelgard::main
