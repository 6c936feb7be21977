#pragma once
// Captures the service's log messages for assertions. Installing it replaces
// the process-wide loggers for the life of the object.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/common.h>

namespace keelgard::testing {

struct CapturedLine {
  spdlog::level::level_enum level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace);
  ~LogCapture();

  std::vector<CapturedLine> lines() const;
  // Number of messages containing `text`.
  std::size_t count(const std::string& text) const;
  // Waits (bounded) until a message containing `text` was logged.
  ::testing::AssertionResult wait_for(const std::string& text,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace keelgard::testing
