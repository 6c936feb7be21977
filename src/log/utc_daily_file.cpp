/*
 * Appends log lines to one file per UTC day. Opening reads the clock once to pick the first file;
 * after that the lines' own time stamps decide when to move on, so a quiet log stays on its old
 * file past midnight. The day, path and handle change together, and a null handle means that lines
 * are dropped until a later open succeeds.
 */
#include "log/utc_daily_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace keelgard::log {

std::filesystem::path daily_file_path(const std::filesystem::path& prefix, std::chrono::sys_days day) {
  auto path = prefix;
  // Plain concatenation; the / operator would make the date a file inside a directory named after
  // the prefix.
  path += '.';
  path += iso_date(day);
  return path;
}

std::expected<UtcDailyFile, std::string> UtcDailyFile::open(std::filesystem::path prefix, Clock clock) {
  const auto day = utc_day(clock());
  auto path = daily_file_path(prefix, day);
  auto file = create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return UtcDailyFile(std::move(prefix), day, std::move(path), std::move(*file));
}

std::expected<UtcDailyFile::FileHandle, std::string> UtcDailyFile::create(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // A directory that already exists is not an error here.
    if (error) return std::unexpected(fmt::format("{}: {}", path.parent_path().string(), error.message()));
  }
  // "e": the descriptor must not leak into processes we might start.
  FileHandle file(std::fopen(path.c_str(), "ae"));
  if (!file) return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  return file;
}

void UtcDailyFile::switch_to(std::chrono::sys_days day) {
  // Day and path advance even if the open below fails, so the next batch retries the new day's
  // file, not the old one.
  day_ = day;
  path_ = daily_file_path(prefix_, day);
  file_.reset();
  if (auto file = create(path_)) file_ = std::move(*file);
}

void UtcDailyFile::write(std::span<const QueuedLine> lines) {
  // Once per batch, not per line: a broken disk must not cost a failed open per line.
  if (!file_) {
    if (auto file = create(path_)) file_ = std::move(*file);
  }
  for (const auto& line : lines) {
    const auto day = utc_day(line.time);
    // Strictly later, so days only move forwards: after a line of the 15th, one stamped on the
    // 14th is written to the 15th's file.
    if (day > day_) switch_to(day);
    if (file_) std::fwrite(line.text.data(), 1, line.text.size(), file_.get());
  }
}

void UtcDailyFile::flush() {
  if (file_) std::fflush(file_.get());
}

}  // namespace keelgard::log
