/*
 * Runs UtcDailyFile in temporary directories with a clock that stands still, so the day never
 * depends on when the tests run. The clock settles which file open() starts with; after that the
 * stamps of the queued lines decide when to move on. Contents are read back after a flush.
 */
#include "log/utc_daily_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "temp_dir.hpp"

namespace keelgard::log {
namespace {

using namespace std::chrono;
using testing::TempDir;

const auto kDec14 = sys_days{year{2026} / December / 14};
const auto kDec15 = sys_days{year{2026} / December / 15};

// A file that can't be opened reads as an empty string, so a missing file shows up as a content
// mismatch.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

UtcDailyFile::Clock fixed_clock(WallClock::time_point at) {
  return [at] { return at; };
}

TEST(DailyFilePath, AppendsTheUtcDate) {
  EXPECT_EQ(daily_file_path("service.log", kDec14), std::filesystem::path("service.log.2026-12-14"));
  EXPECT_EQ(daily_file_path("logs/app", sys_days{year{2027} / March / 5}),
            std::filesystem::path("logs/app.2027-03-05"));
}

TEST(UtcDailyFile, OpensTodaysFileCreatingItsDirectories) {
  TempDir dir;
  const auto prefix = dir.path() / "a" / "b" / "service.log";
  // One minute before midnight UTC is still the 14th; using local time could name another day.
  auto file = UtcDailyFile::open(prefix, fixed_clock(kDec14 + 23h + 59min));
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->current_path(), dir.path() / "a" / "b" / "service.log.2026-12-14");
  EXPECT_TRUE(std::filesystem::is_regular_file(file->current_path()));
}

TEST(UtcDailyFile, SwitchesAtUtcMidnightAndNeverBack) {
  TempDir dir;
  const auto prefix = dir.path() / "service.log";
  auto file = UtcDailyFile::open(prefix, fixed_clock(kDec14 + 23h + 59min + 59s));
  ASSERT_TRUE(file.has_value()) << file.error();

  // The clock still says 23:59:59 on the 14th, so the switch can only come from the second line's
  // stamp. The third is stamped a microsecond before the first, but by then the file of the 15th
  // is open and the line goes there: dates only move forward.
  const QueuedLine lines[] = {
      {kDec14 + 23h + 59min + 59s + 999999us, "last of the 14th\n"},
      {kDec15, "first of the 15th\n"},
      // Stamped before midnight but queued after a line of the 15th.
      {kDec14 + 23h + 59min + 59s + 999998us, "straggler\n"},
  };
  file->write(lines);
  file->flush();

  EXPECT_EQ(read(dir.path() / "service.log.2026-12-14"), "last of the 14th\n");
  EXPECT_EQ(read(dir.path() / "service.log.2026-12-15"), "first of the 15th\nstraggler\n");
  EXPECT_EQ(file->current_path(), dir.path() / "service.log.2026-12-15");
}

TEST(UtcDailyFile, AppendsToAnExistingFile) {
  TempDir dir;
  // The temporary stream closes at the end of this statement, so its line is on disk before the
  // file is opened again.
  std::ofstream(dir.path() / "service.log.2026-12-14") << "earlier run\n";
  auto file = UtcDailyFile::open(dir.path() / "service.log", fixed_clock(kDec14));
  ASSERT_TRUE(file.has_value()) << file.error();
  const QueuedLine line{kDec14 + 1h, "this run\n"};
  // A single line is passed as a span of length one.
  file->write({&line, 1});
  file->flush();
  EXPECT_EQ(read(dir.path() / "service.log.2026-12-14"), "earlier run\nthis run\n");
}

TEST(UtcDailyFile, FailsWhenTheDirectoryCannotBeCreated) {
  TempDir dir;
  // A regular file stands in the middle of the path, so creating the directories below it fails
  // whatever the user's permissions. The error must name the path.
  std::ofstream(dir.path() / "blocker") << "a file where a directory should go";
  auto file = UtcDailyFile::open(dir.path() / "blocker" / "logs" / "service.log", fixed_clock(kDec14));
  ASSERT_FALSE(file.has_value());
  EXPECT_NE(file.error().find("blocker"), std::string::npos) << file.error();
}

}  // namespace
}  // namespace keelgard::log
