/*
 * Prepares the ledger file for writing, then adds and deletes rows through one SQLite connection.
 * Opening goes in a fixed order: create the file, connect, read the schema version, switch to WAL,
 * migrate, and only then prepare the insert, which needs the finished table. That one prepared
 * insert serves each later batch, while pruning prepares its own statement. Failures come back as
 * text taken from the connection's last error, so the text is built before a rollback can replace
 * it.
 */
#include "usage/ledger_database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace keelgard::usage {
namespace {

// Each entry takes the schema from its position's version to the next.
constexpr std::array<const char*, kSchemaVersion> kMigrations = {
    R"(CREATE TABLE requests (
         time_ms INTEGER NOT NULL,
         request_id TEXT NOT NULL,
         dialect TEXT NOT NULL,
         route TEXT NOT NULL,
         fallback_reason TEXT,
         intent TEXT,
         model_requested TEXT NOT NULL,
         model_used TEXT,
         upstream TEXT,
         profile TEXT,
         status INTEGER NOT NULL,
         streamed INTEGER NOT NULL,
         input_tokens INTEGER,
         output_tokens INTEGER,
         cache_read_tokens INTEGER,
         cache_write_tokens INTEGER,
         tokens_estimated INTEGER NOT NULL,
         ttfb_ms INTEGER,
         ttft_ms INTEGER,
         duration_ms INTEGER NOT NULL,
         request_bytes INTEGER NOT NULL,
         answer_bytes INTEGER NOT NULL);
       CREATE INDEX requests_by_time ON requests (time_ms);)",
    // What was asked of the route: a completion, a token count, or a call
    // passed through unread.
    "ALTER TABLE requests ADD COLUMN kind TEXT NOT NULL DEFAULT 'completion'",
};

// Without a column list the values follow the table's column order: 22 from the first migration,
// then `kind` as ?23 because ALTER TABLE adds it at the end. A new column needs a new parameter
// here and a new line in `bind_row`.
constexpr const char* kInsert =
    "INSERT INTO requests VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
    "?19, ?20, ?21, ?22, ?23)";

// Created before SQLite sees it, so the file is never readable by others,
// not even for a moment.
std::expected<void, std::string> create_private_file(const std::filesystem::path& path) {
  std::error_code ec;
  // A bare file name such as "usage.db" has an empty parent path, which create_directories would
  // reject, so "." stands in. A folder that already exists is no error.
  std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());
  // The mode counts only when this call creates the file; an existing ledger keeps its permissions
  // and, without O_TRUNC, its rows.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  ::close(fd);
  return {};
}

// SQLITE_STATIC makes SQLite keep the pointer instead of copying, so `value` must stay alive and
// unchanged until the statement has been stepped. With `empty_is_null`, an empty string is stored
// as NULL; the NOT NULL columns are bound without it.
void bind_text(sqlite3_stmt* statement, int index, const std::string& value, bool empty_is_null = false) {
  if (empty_is_null && value.empty())
    sqlite3_bind_null(statement, index);
  else
    sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
}

// An absent value becomes NULL, which keeps "not known" distinct from a real 0.
template <class Integer>
void bind_optional(sqlite3_stmt* statement, int index, const std::optional<Integer>& value) {
  if (value)
    sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(*value));
  else
    sqlite3_bind_null(statement, index);
}

// Binds all 23 parameters each time, since sqlite3_reset keeps old bindings: one left out would
// repeat the previous row's value, or point at text that is gone.
void bind_row(sqlite3_stmt* s, const UsageRow& row) {
  sqlite3_bind_int64(s, 1, row.time_ms);
  bind_text(s, 2, row.request_id);
  bind_text(s, 3, row.dialect);
  bind_text(s, 4, row.route);
  bind_text(s, 5, row.fallback_reason, true);
  bind_text(s, 6, row.intent, true);
  bind_text(s, 7, row.model_requested);
  bind_text(s, 8, row.model_used, true);
  bind_text(s, 9, row.upstream, true);
  bind_text(s, 10, row.profile, true);
  sqlite3_bind_int64(s, 11, row.status);
  sqlite3_bind_int(s, 12, row.streamed ? 1 : 0);
  bind_optional(s, 13, row.tokens.input);
  bind_optional(s, 14, row.tokens.output);
  bind_optional(s, 15, row.tokens.cache_read);
  bind_optional(s, 16, row.tokens.cache_write);
  sqlite3_bind_int(s, 17, row.tokens_estimated ? 1 : 0);
  bind_optional(s, 18, row.time_to_first_byte_ms);
  bind_optional(s, 19, row.time_to_first_token_ms);
  sqlite3_bind_int64(s, 20, row.duration_ms);
  sqlite3_bind_int64(s, 21, static_cast<sqlite3_int64>(row.request_bytes));
  sqlite3_bind_int64(s, 22, static_cast<sqlite3_int64>(row.answer_bytes));
  bind_text(s, 23, row.kind);
}

}  // namespace

// Reports the connection's most recent error, so call it before anything else uses the connection.
// The handle is null when SQLite could not allocate one.
std::string LedgerDatabase::error_text(std::string_view doing) const {
  return std::string(doing) + ": " + (db_ ? sqlite3_errmsg(db_.get()) : "out of memory");
}

// Accepts several statements separated by semicolons and stops at the first that fails, which can
// leave a transaction open for the caller to roll back.
std::expected<void, std::string> LedgerDatabase::execute(const char* sql) {
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(error_text(sql));
  return {};
}

std::expected<LedgerDatabase, std::string> LedgerDatabase::open(const std::filesystem::path& path) {
  if (auto created = create_private_file(path); !created) return std::unexpected(created.error());
  LedgerDatabase ledger;
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite usually hands back a handle even when opening fails; owning it before the check gets it
  // closed and lets `error_text` read the reason.
  ledger.db_.reset(raw);
  if (opened != SQLITE_OK) return std::unexpected(ledger.error_text("cannot open " + path.string()));
  // SQLite may fall back to read-only access when it cannot open the file for writing, and still
  // report success.
  if (sqlite3_db_readonly(raw, "main") == 1) return std::unexpected(path.string() + " is read-only");
  // A busy reader (keelgard usage) holds the writer up for a moment at most.
  sqlite3_busy_timeout(raw, 2'000);

  sqlite3_stmt* version_query = nullptr;
  // Opening does not read the file yet, so a file that is no database is first noticed by this
  // query.
  if (sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &version_query, nullptr) != SQLITE_OK)
    return std::unexpected(ledger.error_text(path.string()));
  std::unique_ptr<sqlite3_stmt, Finalizer> version_statement(version_query);
  if (sqlite3_step(version_query) != SQLITE_ROW) return std::unexpected(ledger.error_text(path.string()));
  const int version = sqlite3_column_int(version_query, 0);
  // Finalized now because an unfinished statement holds a read transaction, which would stand in
  // the way of the switch to WAL.
  version_statement.reset();
  if (version > kSchemaVersion)
    return std::unexpected(path.string() + " was written by a newer keelgard (schema " + std::to_string(version) +
                           ", this one knows " + std::to_string(kSchemaVersion) + ")");

  if (auto wal = ledger.execute("PRAGMA journal_mode=WAL"); !wal) return std::unexpected(wal.error());
  // WAL keeps what was committed through a crash of the process; syncing at
  // checkpoints only is its usual pairing.
  if (auto sync = ledger.execute("PRAGMA synchronous=NORMAL"); !sync) return std::unexpected(sync.error());
  // A new file has version 0 and runs both steps; version 1 runs only the ALTER TABLE; version 2
  // runs none.
  for (int from = version; from < kSchemaVersion; ++from) {
    // The schema change and its version number commit together, so an interrupted step leaves the
    // file at `from` and the next open repeats it.
    const std::string step = std::string("BEGIN; ") + kMigrations[static_cast<std::size_t>(from)] +
                             "; PRAGMA user_version=" + std::to_string(from + 1) + "; COMMIT;";
    // The error text is already stored in `migrated`, so the rollback cannot overwrite it.
    if (auto migrated = ledger.execute(step.c_str()); !migrated) {
      (void)ledger.execute("ROLLBACK");
      return std::unexpected(migrated.error());
    }
  }

  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(raw, kInsert, -1, &insert, nullptr) != SQLITE_OK)
    return std::unexpected(ledger.error_text(path.string()));
  // Declared after `db_` and so destroyed before it: sqlite3_close refuses to close a connection
  // that still has statements.
  ledger.insert_.reset(insert);
  return ledger;
}

// All rows are stored or none: the first failure rolls the whole batch back.
std::expected<void, std::string> LedgerDatabase::append(std::span<const UsageRow> rows) {
  if (auto begun = execute("BEGIN"); !begun) return begun;
  for (const UsageRow& row : rows) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    sqlite3_reset(insert_.get());
    bind_row(insert_.get(), row);
    if (sqlite3_step(insert_.get()) != SQLITE_DONE) {
      auto failure = std::unexpected(error_text("writing a usage row"));
      sqlite3_reset(insert_.get());
      (void)execute("ROLLBACK");
      return failure;
    }
  }
  sqlite3_reset(insert_.get());
  // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail, hence the
  // rollback.
  if (auto committed = execute("COMMIT"); !committed) {
    (void)execute("ROLLBACK");
    return committed;
  }
  return {};
}

// A row stamped exactly `oldest_kept_ms` stays. The delete commits by itself, outside any batch.
std::expected<std::uint64_t, std::string> LedgerDatabase::prune(std::int64_t oldest_kept_ms) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), "DELETE FROM requests WHERE time_ms < ?1", -1, &raw, nullptr) != SQLITE_OK)
    return std::unexpected(error_text("pruning"));
  std::unique_ptr<sqlite3_stmt, Finalizer> statement(raw);
  sqlite3_bind_int64(raw, 1, oldest_kept_ms);
  if (sqlite3_step(raw) != SQLITE_DONE) return std::unexpected(error_text("pruning"));
  return static_cast<std::uint64_t>(sqlite3_changes(db_.get()));
}

}  // namespace keelgard::usage
