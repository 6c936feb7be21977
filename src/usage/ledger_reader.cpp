/*
 * Reads stored rows back as entries over a read-only connection. Opening notes the file's schema
 * version, and each query builds its column list from it, so an older file is read as it is,
 * without migration. Both public reads go through `query`, which steps the statement, turns each
 * row into an entry and passes it to a callback.
 */
#include "usage/ledger_reader.hpp"

#include "usage/ledger_database.hpp"

namespace keelgard::usage {
namespace {

struct Finalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

// NULL becomes an empty string, the reverse of how the writer stores empty optional text. The text
// is fetched before its size because sqlite3_column_bytes then counts the bytes of that UTF-8
// form.
std::string text(sqlite3_stmt* s, int column) {
  const auto* value = sqlite3_column_text(s, column);
  if (!value) return {};
  return std::string(reinterpret_cast<const char*>(value), static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
}

template <class Integer>
std::optional<Integer> optional_integer(sqlite3_stmt* s, int column) {
  // Checked first because sqlite3_column_int64 returns 0 for NULL, which would look like a real
  // count.
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
  return static_cast<Integer>(sqlite3_column_int64(s, column));
}

// The columns in the order `entry_of` reads them; the first schema had no kind.
std::string columns(int schema) {
  // For schema 1 the literal 'completion' fills the place of `kind`, the same value the migration
  // gives old rows, so the later positions do not shift.
  return std::string("time_ms, request_id, ") + (schema >= 2 ? "kind" : "'completion'") +
         ", dialect, route, fallback_reason, model_requested, model_used, upstream, profile, status, streamed, "
         "input_tokens, output_tokens, cache_read_tokens, cache_write_tokens, ttft_ms, duration_ms, intent, "
         "request_bytes, answer_bytes";
}

// Positions count from 0 and must match `columns`, where `intent` comes late, at 18, unlike in the
// table. Text is copied out, so the entry stays valid after the next step.
LedgerEntry entry_of(sqlite3_stmt* s) {
  LedgerEntry e;
  e.time_ms = sqlite3_column_int64(s, 0);
  e.request_id = text(s, 1);
  e.kind = text(s, 2);
  e.dialect = text(s, 3);
  e.route = text(s, 4);
  e.fallback_reason = text(s, 5);
  e.model_requested = text(s, 6);
  e.model_used = text(s, 7);
  e.upstream = text(s, 8);
  e.profile = text(s, 9);
  e.status = static_cast<unsigned>(sqlite3_column_int64(s, 10));
  e.streamed = sqlite3_column_int(s, 11) != 0;
  e.tokens.input = optional_integer<std::uint64_t>(s, 12);
  e.tokens.output = optional_integer<std::uint64_t>(s, 13);
  e.tokens.cache_read = optional_integer<std::uint64_t>(s, 14);
  e.tokens.cache_write = optional_integer<std::uint64_t>(s, 15);
  e.time_to_first_token_ms = optional_integer<std::int64_t>(s, 16);
  e.duration_ms = sqlite3_column_int64(s, 17);
  e.intent = text(s, 18);
  e.request_bytes = static_cast<std::uint64_t>(sqlite3_column_int64(s, 19));
  e.answer_bytes = static_cast<std::uint64_t>(sqlite3_column_int64(s, 20));
  return e;
}

}  // namespace

std::expected<LedgerReader, std::string> LedgerReader::open(const std::filesystem::path& path) {
  LedgerReader reader;
  reader.path_ = path;
  sqlite3* raw = nullptr;
  // Without the create flag a missing file is an error, not a new empty ledger.
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  reader.db_.reset(raw);
  if (opened != SQLITE_OK)
    return std::unexpected("cannot open " + path.string() + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory"));
  // The writer commits in moments; a reader that meets one waits that long.
  sqlite3_busy_timeout(raw, 2'000);
  sqlite3_stmt* version_query = nullptr;
  if (sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &version_query, nullptr) != SQLITE_OK)
    return std::unexpected(path.string() + ": " + sqlite3_errmsg(raw));
  // Declared after `reader`, so on an early return the statement is finalized before the
  // connection closes.
  Statement version(version_query);
  if (sqlite3_step(version_query) != SQLITE_ROW) return std::unexpected(path.string() + ": " + sqlite3_errmsg(raw));
  reader.schema_ = sqlite3_column_int(version_query, 0);
  // Lower versions pass, including 0, which `query` answers with no rows.
  if (reader.schema_ > kSchemaVersion)
    return std::unexpected(path.string() + " was written by a newer keelgard (schema " +
                           std::to_string(reader.schema_) + ", this one knows " + std::to_string(kSchemaVersion) +
                           ")");
  return reader;
}

// `sql` must select exactly `columns(schema_)` and take `parameter` as ?1. `visit` runs while the
// statement is still open, so a slow callback prolongs the read transaction; the entry it receives
// lasts only for that call.
std::expected<void, std::string> LedgerReader::query(const std::string& sql, std::int64_t parameter,
                                                     const std::function<void(const LedgerEntry&)>& visit) const {
  // A file the service created but never wrote to has no table yet: no rows.
  if (schema_ == 0) return {};
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
    return std::unexpected(path_.string() + ": " + sqlite3_errmsg(db_.get()));
  Statement statement(raw);
  sqlite3_bind_int64(raw, 1, parameter);
  int stepped = SQLITE_ROW;
  while ((stepped = sqlite3_step(raw)) == SQLITE_ROW) visit(entry_of(raw));
  // A failure midway is reported after `visit` has already seen the earlier rows, so callers must
  // expect partial results.
  if (stepped != SQLITE_DONE) return std::unexpected(path_.string() + ": " + sqlite3_errmsg(db_.get()));
  return {};
}

std::expected<void, std::string> LedgerReader::each_since(std::int64_t since_ms,
                                                          const std::function<void(const LedgerEntry&)>& visit) const {
  // Rows of the same millisecond follow in the order they were inserted, by rowid.
  return query("SELECT " + columns(schema_) + " FROM requests WHERE time_ms >= ?1 ORDER BY time_ms, rowid",
               since_ms, visit);
}

std::expected<std::vector<LedgerEntry>, std::string> LedgerReader::latest(std::size_t count) const {
  std::vector<LedgerEntry> entries;
  // Newest means last inserted, not highest `time_ms`; the two can differ, since rows need not be
  // inserted in time order.
  auto read = query("SELECT " + columns(schema_) + " FROM requests ORDER BY rowid DESC LIMIT ?1",
                    static_cast<std::int64_t>(count), [&](const LedgerEntry& e) { entries.push_back(e); });
  // Entries gathered before the failure are discarded.
  if (!read) return std::unexpected(read.error());
  return entries;
}

}  // namespace keelgard::usage
