/*
 * Runs the keelgard binary as a child process and gives tests what it printed and how it ended.
 * The constructor forks and starts it; pump() alone reads the pipes, and wait_for_output() and
 * finish() call it in a loop. A descriptor of -1 marks a closed stream and a pid_ of -1 a child
 * already reaped, which the loops, signal() and the destructor rely on. Workspace supplies a
 * temporary directory and options that point HOME and the XDG variables into it.
 */
#include "keelgard_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace keelgard::cli_testing {
namespace {

std::vector<std::string> merged_environment(const ProcessOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    // Splits at the first '=', so A=b=c gives the name A and the value b=c.
    if (equals != std::string_view::npos) vars[std::string(text.substr(0, equals))] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The result points into `texts`, which must outlive it unchanged. execve() needs the closing
// null.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

KeelgardProcess::KeelgardProcess(const ProcessOptions& options) {
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<std::string> argv_texts{KEELGARD_BINARY};
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  auto argv = pointers(argv_texts);
  auto env_texts = merged_environment(options);
  auto envp = pointers(env_texts);
  const std::string dir = options.working_dir.string();
  const auto file_size_limit = options.file_size_limit;

  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec drops the original pipe ends in the child, while the dup2() copies on 1 and 2
  // stay open. A stray write end in another child would hold back end of file.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // _exit() skips the exit handlers and buffered output copied from the test program. 127 is
    // also what a shell reports for a command it cannot find.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    if (file_size_limit) {
      const rlimit limit{*file_size_limit, *file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

// After finish() there is no child left to end; otherwise it is killed and reaped, so no zombie
// stays behind.
KeelgardProcess::~KeelgardProcess() {
  if (pid_ > 0) {
    kill();
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool KeelgardProcess::pump(std::chrono::milliseconds wait) {
  // poll() ignores negative descriptors, so one closed stream does not disturb the other.
  std::array<pollfd, 2> fds{{{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
  // A timeout or an interrupted poll is no end of output; the callers check their deadlines and
  // call again.
  if (ready <= 0) return true;
  const std::pair<int*, std::string*> streams[] = {{&out_fd_, &out_}, {&err_fd_, &err_}};
  for (std::size_t i = 0; i < fds.size(); ++i) {
    // Any event leads to a read, a hang-up too, because only a read of 0 bytes shows that the
    // stream has ended.
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[4096];
    const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      streams[i].second->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(*streams[i].first);
      *streams[i].first = -1;
    }
  }
  return true;
}

bool KeelgardProcess::wait_for_output(std::string_view text, std::chrono::seconds limit, std::size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (out_.size() < from || out_.find(text, from) == std::string::npos) {
    // Checked after the search, so text that came just before the stream closed is still found.
    if (std::chrono::steady_clock::now() > deadline || out_fd_ < 0) return false;
    pump(std::chrono::milliseconds(100));
  }
  return true;
}

void KeelgardProcess::kill() { signal(SIGKILL); }

void KeelgardProcess::signal(int number) {
  // kill() with a pid of -1 would signal every process the user may signal, so the guard matters
  // after finish().
  if (pid_ > 0) ::kill(pid_, number);
}

ProcessResult KeelgardProcess::finish(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Both pipes are emptied before waitpid(), since a child blocked on a full pipe would never
  // exit.
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    // Repeating this each turn is harmless: the child is not yet reaped, so its pid cannot have
    // been reused.
    if (std::chrono::steady_clock::now() > deadline) kill();
    pump(std::chrono::milliseconds(100));
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  ProcessResult result{.exit_status = {}, .signal = {}, .out = out_, .err = err_};
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ProcessResult run_keelgard(const ProcessOptions& options) { return KeelgardProcess(options).finish(); }

Workspace::Workspace() {
  std::string pattern = (std::filesystem::temp_directory_path() / "keelgard-cli-XXXXXX").string();
  // mkdtemp() replaces the X's in place, leaving the real path in `pattern`.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  std::filesystem::create_directories(path_ / "xdg");
}

Workspace::~Workspace() {
  // With an error code, a failed removal does not throw from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void Workspace::write(const std::filesystem::path& relative, std::string_view content) const {
  const auto target = path_ / relative;
  std::filesystem::create_directories(target.parent_path());
  // The temporary stream closes at the end of the statement, so the content is written out before
  // a child starts.
  std::ofstream(target) << content;
}

std::string Workspace::read(const std::filesystem::path& relative) const {
  std::ifstream in(path_ / relative);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The constructor creates xdg but not state.
ProcessOptions Workspace::options(std::vector<std::string> args) const {
  return ProcessOptions{.args = std::move(args),
                        .working_dir = path_,
                        .env = {{"HOME", path_.string()},
                                {"XDG_CONFIG_HOME", (path_ / "xdg").string()},
                                {"XDG_STATE_HOME", (path_ / "state").string()}}};
}

std::string utc_date_today() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

}  // namespace keelgard::cli_testing
