#pragma once
// Ledger rows added up: requests kept local and sent remote, their tokens,
// what the remote ones cost and what the local ones saved, fallbacks and
// times to first token, in total and per group.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usage/ledger_reader.hpp"
#include "usage/prices.hpp"

namespace keelgard::usage {

enum class GroupBy { day, model, route, dialect, upstream, profile };

// "day", "model", ...; nothing for another name.
std::optional<GroupBy> group_by_named(std::string_view name);
std::string_view group_by_name(GroupBy by);

// Answered on the workstation: local, or the local model named by the client.
bool is_local_route(std::string_view route);

struct GroupTotals {
  std::string key;
  std::uint64_t requests = 0;
  std::uint64_t local_requests = 0;
  std::uint64_t remote_requests = 0;
  std::uint64_t fallbacks = 0;
  std::uint64_t local_input_tokens = 0;
  std::uint64_t local_output_tokens = 0;
  std::uint64_t remote_input_tokens = 0;
  std::uint64_t remote_output_tokens = 0;
  // Sums over the requests with a price; nothing when none had one.
  std::optional<double> remote_cost_usd;
  std::optional<double> saved_usd;
  std::optional<std::int64_t> ttft_p50_ms;
  std::optional<std::int64_t> ttft_p95_ms;

  std::uint64_t input_tokens() const { return local_input_tokens + remote_input_tokens; }
  std::uint64_t output_tokens() const { return local_output_tokens + remote_output_tokens; }
  // Of all requests, the share answered locally; 0 without requests.
  double local_share() const {
    return requests == 0 ? 0.0 : static_cast<double>(local_requests) / static_cast<double>(requests);
  }
};

// The value at `fraction` (0.5, 0.95) of `values` by the nearest rank;
// sorts them. Nothing for no values.
std::optional<std::int64_t> percentile(std::vector<std::int64_t>& values, double fraction);

// The UTC date of a time in milliseconds, "2026-12-17".
std::string utc_day(std::int64_t time_ms);

class UsageSummary {
 public:
  UsageSummary(GroupBy by, const PriceList& prices) : by_(by), prices_(&prices) {}

  void add(const LedgerEntry& entry);

  GroupTotals total() const { return finished(total_); }
  // In ascending order of their keys.
  std::vector<GroupTotals> groups() const;

 private:
  struct Running {
    GroupTotals totals;
    std::vector<std::int64_t> first_token_ms;
  };
  std::string key_of(const LedgerEntry& entry) const;
  void add_to(Running& running, const LedgerEntry& entry, std::optional<double> cost, std::optional<double> saved);
  static GroupTotals finished(const Running& running);

  GroupBy by_;
  const PriceList* prices_;
  Running total_;
  std::map<std::string, Running> groups_;
};

}  // namespace keelgard::usage
