#pragma once
// The ledger's SQLite file: opened (and created, with its folder) in WAL
// mode with owner-only access, its schema brought forward to this version,
// rows appended in one transaction per batch and pruned by age. Used by one
// thread at a time.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "usage/usage_row.hpp"

namespace keelgard::usage {

inline constexpr int kSchemaVersion = 2;

class LedgerDatabase {
 public:
  // The reason, in one line, when the file cannot serve as the ledger: a
  // folder or file that cannot be created or written, a file that is no
  // SQLite database, or one written by a newer version.
  static std::expected<LedgerDatabase, std::string> open(const std::filesystem::path& path);

  std::expected<void, std::string> append(std::span<const UsageRow> rows);
  // Removes the rows older than `oldest_kept_ms`; gives how many went.
  std::expected<std::uint64_t, std::string> prune(std::int64_t oldest_kept_ms);

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  LedgerDatabase() = default;
  std::expected<void, std::string> execute(const char* sql);
  std::string error_text(std::string_view doing) const;

  std::unique_ptr<sqlite3, Closer> db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> insert_;
};

}  // namespace keelgard::usage
