#pragma once
// Runs the built keelgard binary as a child process in a directory of its
// own, with standard output and standard error captured.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keelgard::cli_testing {

struct ProcessOptions {
  std::vector<std::string> args;
  std::filesystem::path working_dir;
  // Changes to the inherited environment; nullopt removes the variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // The largest file the process may write, in bytes (a full disk, as the
  // process sees it); no limit when absent.
  std::optional<std::uint64_t> file_size_limit;
};

struct ProcessResult {
  std::optional<int> exit_status;  // empty when the process was killed by a signal
  std::optional<int> signal;
  std::string out;
  std::string err;
};

class KeelgardProcess {
 public:
  explicit KeelgardProcess(const ProcessOptions& options);
  ~KeelgardProcess();
  KeelgardProcess(const KeelgardProcess&) = delete;
  KeelgardProcess& operator=(const KeelgardProcess&) = delete;

  // Reads output until standard output contains `text` past its first `from`
  // bytes; false if the process ended first or `limit` passed (a guard
  // against hangs, not a timing check).
  bool wait_for_output(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(30),
                       std::size_t from = 0);
  // Waits for the process to end (killing it after `limit`) and collects the rest of its output.
  ProcessResult finish(std::chrono::seconds limit = std::chrono::seconds(30));
  // Reads what output arrives within `wait`, so that a process that logs a lot
  // never blocks on a full pipe; false once both pipes are closed.
  bool read_output(std::chrono::milliseconds wait) { return pump(wait); }
  void kill();
  // Sends `number` (SIGTERM, SIGINT, ...) to the process.
  void signal(int number);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // One poll round over both pipes; false once both are closed.
  bool pump(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

// Starts the binary and waits for it to end.
ProcessResult run_keelgard(const ProcessOptions& options);

// A fresh working directory (with an empty per-user configuration directory,
// so no file of the developer's own is ever found), removed afterwards.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void write(const std::filesystem::path& relative, std::string_view content) const;
  std::string read(const std::filesystem::path& relative) const;
  // Options that run keelgard here with `args`, HOME, XDG_CONFIG_HOME and
  // XDG_STATE_HOME (where the usage ledger goes) pointing inside.
  ProcessOptions options(std::vector<std::string> args) const;

 private:
  std::filesystem::path path_;
};

// Today's UTC date, "YYYY-MM-DD".
std::string utc_date_today();

}  // namespace keelgard::cli_testing
