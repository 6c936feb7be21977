#pragma once
// An append-only log file per UTC day: PREFIX.YYYY-MM-DD, created with its
// parent directories, switched when a line from a later UTC day arrives.
// Used from the one background writer thread only.

#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "log/bounded_line_queue.hpp"
#include "log/utc_time.hpp"

namespace keelgard::log {

// "logs/service.log" and 2026-12-14 -> "logs/service.log.2026-12-14".
std::filesystem::path daily_file_path(const std::filesystem::path& prefix, std::chrono::sys_days day);

class UtcDailyFile {
 public:
  using Clock = std::function<WallClock::time_point()>;

  // Opens (creating it and its directories) the file of the clock's current
  // UTC day. The error names what could not be created.
  static std::expected<UtcDailyFile, std::string> open(std::filesystem::path prefix,
                                                       Clock clock = [] { return WallClock::now(); });

  // Each line goes to the file of its own UTC day. A line stamped earlier
  // than the current day (threads race to the queue around midnight) stays
  // in the current file rather than reopening yesterday's. Write failures
  // are ignored; a file that could not be opened is retried on the next line.
  void write(std::span<const QueuedLine> lines);
  void flush();

  const std::filesystem::path& current_path() const { return path_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

  UtcDailyFile(std::filesystem::path prefix, std::chrono::sys_days day, std::filesystem::path path, FileHandle file)
      : prefix_(std::move(prefix)), day_(day), path_(std::move(path)), file_(std::move(file)) {}

  static std::expected<FileHandle, std::string> create(const std::filesystem::path& path);
  void switch_to(std::chrono::sys_days day);

  std::filesystem::path prefix_;
  std::chrono::sys_days day_;
  std::filesystem::path path_;
  FileHandle file_;
};

}  // namespace keelgard::log
