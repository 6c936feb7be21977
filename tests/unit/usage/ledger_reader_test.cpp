/*
 * Checks LedgerReader against files that LedgerDatabase wrote and still holds open. Rows go in
 * through append and come back either through each_since, which hands entries to a callback, or
 * through latest, which returns a list. The second test covers the two starting states without
 * data, an empty file and no file at all.
 */
#include "usage/ledger_reader.hpp"

#include <gtest/gtest.h>

#include "ledger_test_support.hpp"
#include "usage/ledger_database.hpp"

namespace keelgard::usage {
namespace {

using testing::ScratchFolder;

// Sets optional fields too, so a column read into the wrong field shows up. Output tokens stay
// unset to check that a missing count comes back as missing.
UsageRow fallback_row(std::string id, std::int64_t time_ms, std::string model) {
  UsageRow r;
  r.time_ms = time_ms;
  r.request_id = std::move(id);
  r.dialect = "messages";
  r.route = "local_then_remote";
  r.fallback_reason = "send_failure";
  r.model_requested = std::move(model);
  r.model_used = "claude-x";
  r.upstream = "anthropic";
  r.status = 200;
  r.streamed = true;
  r.tokens.input = 11;
  r.tokens.cache_read = 5;
  r.time_to_first_token_ms = 42;
  r.duration_ms = 99;
  return r;
}

TEST(LedgerReader, ReadsWhatTheWriterCommittedWhileItIsOpen) {
  ScratchFolder scratch;
  const auto path = scratch.path() / "usage.db";
  auto database = LedgerDatabase::open(path);
  ASSERT_TRUE(database) << database.error();
  // Bytes a client may send as a model name: control characters, 10 KB.
  const std::string hostile = "evil\x01\n\"name" + std::string(10 * 1024, 'm');
  ASSERT_TRUE(database->append(std::vector{fallback_row("old", 1'000, "a"), fallback_row("new", 2'000, hostile)}));

  const auto reader = LedgerReader::open(path);
  ASSERT_TRUE(reader) << reader.error();
  std::vector<LedgerEntry> since;
  // The bound is inclusive: "new" at exactly 2'000 is delivered and "old" at 1'000 is not.
  ASSERT_TRUE(reader->each_since(2'000, [&](const LedgerEntry& e) { since.push_back(e); }));
  ASSERT_EQ(since.size(), 1U);
  const LedgerEntry& e = since[0];
  EXPECT_EQ(e.request_id, "new");
  EXPECT_EQ(e.model_requested, hostile);  // stored as sent, byte for byte
  EXPECT_EQ(e.route, "local_then_remote");
  EXPECT_EQ(e.fallback_reason, "send_failure");
  EXPECT_EQ(e.kind, "completion");
  EXPECT_TRUE(e.streamed);
  EXPECT_EQ(e.tokens.input, 11U);
  EXPECT_EQ(e.tokens.output, std::nullopt);
  EXPECT_EQ(e.tokens.cache_read, 5U);
  EXPECT_EQ(e.time_to_first_token_ms, 42);

  // Appended after the reader was opened, so the reader has to see later commits. Of three rows,
  // latest(2) returns the newest first and leaves out "old".
  ASSERT_TRUE(database->append(std::vector{fallback_row("newest", 3'000, "b")}));
  const auto latest = reader->latest(2);
  ASSERT_TRUE(latest);
  ASSERT_EQ(latest->size(), 2U);
  EXPECT_EQ((*latest)[0].request_id, "newest");
  EXPECT_EQ((*latest)[1].request_id, "new");
}

TEST(LedgerReader, AFileWithoutRowsYetHasNoneAndAMissingOneIsNotCreated) {
  ScratchFolder scratch;
  const auto empty = scratch.path() / "empty.db";
  // SQLite takes a zero-length file for an empty database, so there is no requests table to query,
  // yet reading must succeed with no rows.
  std::ofstream(empty).flush();  // created, as the service does before SQLite writes it
  const auto reader = LedgerReader::open(empty);
  ASSERT_TRUE(reader) << reader.error();
  int rows = 0;
  ASSERT_TRUE(reader->each_since(0, [&](const LedgerEntry&) { ++rows; }));
  EXPECT_EQ(rows, 0);

  const auto missing = scratch.path() / "missing.db";
  EXPECT_FALSE(LedgerReader::open(missing));
  // Checked after the open, since SQLite's default open mode would have created the file.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace keelgard::usage
