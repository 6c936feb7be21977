#pragma once
// The ledger as the request path sees it: on, with a writer that takes rows
// without waiting, or off with the reason why. Gives each request an id of
// its own: this run's random prefix and a sequence number.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "usage/ledger_writer.hpp"
#include "usage/usage_row.hpp"

namespace keelgard::usage {

class UsageRecorder {
 public:
  // Off: nothing is recorded, and `off_reason` says why.
  explicit UsageRecorder(std::string off_reason);
  UsageRecorder(LedgerDatabase database, LedgerSettings settings);
  UsageRecorder(const UsageRecorder&) = delete;
  UsageRecorder& operator=(const UsageRecorder&) = delete;

  bool on() const { return writer_ != nullptr; }
  const std::string& off_reason() const { return off_reason_; }

  std::string next_request_id();
  // False when the row was dropped: the ledger is off or its queue full.
  bool record(UsageRow row);
  // Commits what is queued; for the end of serving.
  void flush();

 private:
  std::string off_reason_;
  std::string id_prefix_;
  std::atomic<std::uint64_t> sequence_{0};
  std::unique_ptr<LedgerWriter> writer_;
};

}  // namespace keelgard::usage
