#pragma once
// Reading the ledger from another connection than the writer's: read-only,
// never creating the file, while the service writes it (WAL lets a reader
// see the last commit without holding the writer up).

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "usage/prices.hpp"

namespace keelgard::usage {

// What the summaries read of one row.
struct LedgerEntry {
  std::int64_t time_ms = 0;
  std::string request_id;
  std::string kind;
  std::string dialect;
  std::string route;
  std::string fallback_reason;  // empty when none
  std::string intent;           // empty when routing did not classify it
  std::string model_requested;
  std::string model_used;  // empty when none
  std::string upstream;
  std::string profile;
  unsigned status = 0;
  bool streamed = false;
  TokenCounts tokens;
  std::optional<std::int64_t> time_to_first_token_ms;
  std::int64_t duration_ms = 0;
  std::uint64_t request_bytes = 0;
  std::uint64_t answer_bytes = 0;
};

class LedgerReader {
 public:
  // The reason in one line when `path` is no ledger this version can read.
  static std::expected<LedgerReader, std::string> open(const std::filesystem::path& path);

  // Every row from `since_ms` on, oldest first.
  std::expected<void, std::string> each_since(std::int64_t since_ms,
                                              const std::function<void(const LedgerEntry&)>& visit) const;
  // The latest `count` rows, newest first.
  std::expected<std::vector<LedgerEntry>, std::string> latest(std::size_t count) const;

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  LedgerReader() = default;
  std::expected<void, std::string> query(const std::string& sql, std::int64_t parameter,
                                         const std::function<void(const LedgerEntry&)>& visit) const;

  std::unique_ptr<sqlite3, Closer> db_;
  std::filesystem::path path_;
  int schema_ = 0;
};

}  // namespace keelgard::usage
