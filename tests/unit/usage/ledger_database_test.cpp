#include "usage/ledger_database.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "ledger_test_support.hpp"

namespace keelgard::usage {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScratchFolder;
using testing::stored;

UsageRow row(std::string id, std::int64_t time_ms = 1'700'000'000'000) {
  UsageRow r;
  r.time_ms = time_ms;
  r.request_id = std::move(id);
  r.dialect = "chat";
  r.route = "remote";
  r.model_requested = "gpt-4o";
  r.status = 200;
  r.input_tokens = 12;
  return r;
}

std::string pragma(const std::filesystem::path& path, const char* name) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  std::string value;
  if (sqlite3_prepare_v2(db, (std::string("PRAGMA ") + name).c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

TEST(LedgerDatabase, CreatesItsFolderAndAPrivateWalDatabaseAtTheCurrentSchema) {
  ScratchFolder scratch;
  const auto path = scratch.path() / "state" / "keelgard" / "usage.db";
  auto ledger = LedgerDatabase::open(path);
  ASSERT_TRUE(ledger) << ledger.error();
  ASSERT_TRUE(ledger->append(std::vector{row("a"), row("b")}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  EXPECT_EQ(pragma(path, "journal_mode"), "wal");
  EXPECT_EQ(pragma(path, "user_version"), std::to_string(kSchemaVersion));
  EXPECT_THAT(stored(path), ElementsAre("a", "b"));
  EXPECT_THAT(stored(path, "input_tokens"), ElementsAre("12", "12"));
  EXPECT_THAT(stored(path, "output_tokens"), ElementsAre("NULL", "NULL"));  // not reported is not zero
}

TEST(LedgerDatabase, ReopensWhatItWroteAndKeepsTheRows) {
  ScratchFolder scratch;
  const auto path = scratch.path() / "usage.db";
  ASSERT_TRUE(LedgerDatabase::open(path)->append(std::vector{row("first")}));
  auto again = LedgerDatabase::open(path);
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(again->append(std::vector{row("second")}));
  EXPECT_THAT(stored(path), ElementsAre("first", "second"));
}

TEST(LedgerDatabase, PrunesRowsOlderThanTheRetention) {
  ScratchFolder scratch;
  const auto path = scratch.path() / "usage.db";
  auto ledger = LedgerDatabase::open(path);
  ASSERT_TRUE(ledger->append(std::vector{row("old", 1'000), row("edge", 2'000), row("new", 3'000)}));
  const auto pruned = ledger->prune(2'000);
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, 1U);
  EXPECT_THAT(stored(path), ElementsAre("edge", "new"));
}

struct RefusedCase {
  const char* what;
  // Prepares the folder and gives the ledger path to open.
  std::filesystem::path (*prepare)(const std::filesystem::path& folder);
  const char* reason;
};

TEST(LedgerDatabase, RefusesANewerCorruptOrUnwritableFileWithOneLineReason) {
  const RefusedCase cases[] = {
      {"newer schema",
       [](const std::filesystem::path& folder) {
         const auto path = folder / "usage.db";
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
         sqlite3_close(db);
         return path;
       },
       "was written by a newer keelgard (schema 99, this one knows 1)"},
      {"not a database",
       [](const std::filesystem::path& folder) {
         const auto path = folder / "usage.db";
         std::ofstream(path) << std::string(4096, 'x');
         return path;
       },
       "file is not a database"},
      {"path is a folder",
       [](const std::filesystem::path& folder) {
         std::filesystem::create_directory(folder / "usage.db");
         return folder / "usage.db";
       },
       "cannot open"},
      {"folder cannot be made",
       [](const std::filesystem::path& folder) {
         std::ofstream(folder / "blocker") << "a file where the folder should be";
         return folder / "blocker" / "usage.db";
       },
       "cannot create"},
  };
  for (const auto& c : cases) {
    ScratchFolder scratch;
    const auto path = c.prepare(scratch.path());
    const auto ledger = LedgerDatabase::open(path);
    ASSERT_FALSE(ledger) << c.what;
    EXPECT_THAT(ledger.error(), HasSubstr(c.reason)) << c.what;
    EXPECT_EQ(ledger.error().find('\n'), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace keelgard::usage
