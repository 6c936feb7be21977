/*
 * Collects log messages in memory by installing a sink of its own for every log target. Logging
 * threads append to the sink while the test thread reads copies of its lines, both under the
 * sink's mutex. count and wait_for work on such copies, so they never hold up logging while they
 * search.
 */
#include "log_capture.hpp"

#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <thread>

#include "log/log.hpp"

namespace keelgard::testing {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<CapturedLine> snapshot() {
    // The base class holds this same mutex while it calls sink_it_, so the copy never sees a
    // half-added line.
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The message only views its name and text, so both are copied into strings that outlive the
    // call.
    lines_.push_back(CapturedLine{msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                                  std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<CapturedLine> lines_;
};

LogCapture::LogCapture(spdlog::level::level_enum level) : sink_(std::make_shared<Sink>()) {
  std::array<spdlog::level::level_enum, static_cast<std::size_t>(log::Target::count)> levels;
  levels.fill(level);
  log::install_loggers({sink_}, levels);
}

LogCapture::~LogCapture() {
  std::array<spdlog::level::level_enum, static_cast<std::size_t>(log::Target::count)> levels;
  // Installs an empty sink list with every level off; the loggers in place before the capture are
  // not put back.
  levels.fill(spdlog::level::off);
  log::install_loggers({}, levels);
}

std::vector<CapturedLine> LogCapture::lines() const { return sink_->snapshot(); }

std::size_t LogCapture::count(const std::string& text) const {
  std::size_t n = 0;
  for (const auto& line : lines())
    if (line.message.find(text) != std::string::npos) ++n;
  return n;
}

::testing::AssertionResult LogCapture::wait_for(const std::string& text, std::chrono::milliseconds limit) const {
  // Lines logged before the call count as well, since each round searches the whole capture.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (count(text) > 0) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string seen;
  for (const auto& line : lines()) seen += "\n  " + line.message;
  return ::testing::AssertionFailure() << "no log line containing \"" << text << "\"; lines:" << seen;
}

}  // namespace keelgard::testing
