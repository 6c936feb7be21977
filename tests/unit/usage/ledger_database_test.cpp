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

// Fills in a plausible remote chat request, so a test names only what it cares about. Output
// tokens stay unset on purpose: the first test relies on that to see NULL in the column.
UsageRow row(std::string id, std::int64_t time_ms = 1'700'000'000'000) {
  UsageRow r;
  r.time_ms = time_ms;
  r.request_id = std::move(id);
  r.dialect = "chat";
  r.route = "remote";
  r.model_requested = "gpt-4o";
  r.status = 200;
  r.tokens.input = 12;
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
  // The statement goes first, since sqlite3_close refuses to close a connection that still has one
  // open.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

TEST(LedgerDatabase, CreatesItsFolderAndAPrivateWalDatabaseAtTheCurrentSchema) {
  ScratchFolder scratch;
  // Neither "state" nor "keelgard" exists in the fresh scratch folder, so open has to make both
  // levels.
  const auto path = scratch.path() / "state" / "keelgard" / "usage.db";
  auto ledger = LedgerDatabase::open(path);
  ASSERT_TRUE(ledger) << ledger.error();
  ASSERT_TRUE(ledger->append(std::vector{row("a"), row("b")}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries, leaving read and write for the
  // owner and nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  // WAL mode is recorded in the database file itself, which is why a second connection can see it.
  EXPECT_EQ(pragma(path, "journal_mode"), "wal");
  EXPECT_EQ(pragma(path, "user_version"), std::to_string(kSchemaVersion));
  EXPECT_THAT(stored(path), ElementsAre("a", "b"));
  EXPECT_THAT(stored(path, "input_tokens"), ElementsAre("12", "12"));
  EXPECT_THAT(stored(path, "output_tokens"), ElementsAre("NULL", "NULL"));  // not reported is not zero
}

TEST(LedgerDatabase, ReopensWhatItWroteAndKeepsTheRows) {
  ScratchFolder scratch;
  const auto path = scratch.path() / "usage.db";
  // The ledger here is a temporary, destroyed at the end of the statement, so the next open starts
  // from the file alone.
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
  // The limit is exclusive: 1'000 is below 2'000 and goes, while the row at exactly 2'000 stays,
  // which makes one row pruned.
  const auto pruned = ledger->prune(2'000);
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, 1U);
  EXPECT_THAT(stored(path), ElementsAre("edge", "new"));
}

// Builds a version 1 file by hand, opens it, and expects the current version, the old row still
// there and a new row beside it.
TEST(LedgerDatabase, BringsAnOlderSchemaForwardAndKeepsItsRows) {
  ScratchFolder scratch;
  const auto path = scratch.path() / "usage.db";
  {
    // The first schema, as the first version with a ledger wrote it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // This table has no kind column, which the checks below read. The closing user_version=1 is
    // what marks the file as the first schema; without it the version would read 0, as in a fresh
    // database.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE requests (time_ms INTEGER NOT NULL, request_id TEXT NOT NULL, dialect TEXT "
                           "NOT NULL, route TEXT NOT NULL, fallback_reason TEXT, intent TEXT, model_requested TEXT "
                           "NOT NULL, model_used TEXT, upstream TEXT, profile TEXT, status INTEGER NOT NULL, streamed "
                           "INTEGER NOT NULL, input_tokens INTEGER, output_tokens INTEGER, cache_read_tokens INTEGER, "
                           "cache_write_tokens INTEGER, tokens_estimated INTEGER NOT NULL, ttfb_ms INTEGER, ttft_ms "
                           "INTEGER, duration_ms INTEGER NOT NULL, request_bytes INTEGER NOT NULL, answer_bytes "
                           "INTEGER NOT NULL); INSERT INTO requests VALUES (1, 'kept', 'chat', 'local', NULL, NULL, "
                           "'m', NULL, NULL, NULL, 200, 0, NULL, NULL, NULL, NULL, 0, NULL, NULL, 5, 10, 20); PRAGMA "
                           "user_version=1;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // Nothing but open runs between the old file and the append, so open itself has to bring the
  // schema forward.
  auto ledger = LedgerDatabase::open(path);
  ASSERT_TRUE(ledger) << ledger.error();
  UsageRow counted = row("counted");
  counted.kind = "count_tokens";
  ASSERT_TRUE(ledger->append(std::vector{counted}));
  EXPECT_EQ(pragma(path, "user_version"), std::to_string(kSchemaVersion));
  EXPECT_THAT(stored(path), ElementsAre("kept", "counted"));
  // The row from before the column existed reads as "completion", the same kind a row gets when
  // none is set.
  EXPECT_THAT(stored(path, "kind"), ElementsAre("completion", "count_tokens"));
}

// One way for open to fail: prepare sets it up and reason is a piece of the expected error.
// prepare is a plain function pointer, so the lambdas in the table cannot capture anything.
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
         // The version number alone makes the file too new; no table is needed. The expected text
         // spells out the known schema as 2, so a change to kSchemaVersion needs an edit here,
         // unlike the tests that compare with the constant.
         sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
         sqlite3_close(db);
         return path;
       },
       "was written by a newer keelgard (schema 99, this one knows 2)"},
      {"not a database",
       [](const std::filesystem::path& folder) {
         const auto path = folder / "usage.db";
         // A SQLite file starts with a fixed header, which these bytes lack. The stream is a
         // temporary, so it is closed and its content written before open looks at the file.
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
         // A regular file stands where a parent folder is needed, so creating the folder fails
         // whatever rights the user running the tests has.
         std::ofstream(folder / "blocker") << "a file where the folder should be";
         return folder / "blocker" / "usage.db";
       },
       "cannot create"},
  };
  for (const auto& c : cases) {
    // Each case gets a new folder, because they reuse the name usage.db and would otherwise meet
    // each other's leftovers.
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
