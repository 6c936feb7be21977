/*
 * Folds ledger entries into a grand total and into one running total per group. Each add() works
 * out an entry's cost or saving once, then applies it to both. Counts and money accumulate as
 * entries arrive, while first-token times are kept in full, because percentiles need them all and
 * are worked out only when total() or groups() is called.
 */
#include "usage/usage_summary.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace keelgard::usage {
namespace {

constexpr std::array<std::pair<std::string_view, GroupBy>, 6> kGroupNames{{
    {"day", GroupBy::day},
    {"model", GroupBy::model},
    {"route", GroupBy::route},
    {"dialect", GroupBy::dialect},
    {"upstream", GroupBy::upstream},
    {"profile", GroupBy::profile},
}};

// Shown for a group whose value the row does not have.
constexpr std::string_view kNone = "-";

std::string or_none(const std::string& value) { return value.empty() ? std::string(kNone) : value; }

// The sum stays absent until a first value arrives, so an unpriced group can be told from one that
// cost 0.
void add_optional(std::optional<double>& sum, const std::optional<double>& value) {
  if (value) sum = sum.value_or(0.0) + *value;
}

}  // namespace

std::optional<GroupBy> group_by_named(std::string_view name) {
  for (const auto& [text, by] : kGroupNames)
    if (text == name) return by;
  return std::nullopt;
}

std::string_view group_by_name(GroupBy by) {
  for (const auto& [text, value] : kGroupNames)
    if (value == by) return text;
  return "day";
}

bool is_local_route(std::string_view route) { return route == "local" || route == "explicit_local"; }

std::optional<std::int64_t> percentile(std::vector<std::int64_t>& values, double fraction) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  // Ranks count from 1: of 10 values, 0.50 gives rank 5 at index 4, and 0.95 gives ceil(9.5) = 10
  // at index 9. The clamp below turns rank 0 into 1.
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::string utc_day(std::int64_t time_ms) {
  // Rounds toward the past, where a plain cast rounds toward zero: -1 ms falls on 1969-12-31, not
  // 1970-01-01.
  const std::chrono::sys_days day =
      std::chrono::floor<std::chrono::days>(std::chrono::sys_time<std::chrono::milliseconds>(
          std::chrono::milliseconds(time_ms)));
  const std::chrono::year_month_day date(day);
  char text[16];
  // Zero padding makes the text order of the groups_ map the date order for four-digit years.
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::string UsageSummary::key_of(const LedgerEntry& entry) const {
  switch (by_) {
    case GroupBy::day: return utc_day(entry.time_ms);
    // Groups by the model asked for, even where add() prices the entry by model_used.
    case GroupBy::model: return or_none(entry.model_requested);
    case GroupBy::route: return or_none(entry.route);
    case GroupBy::dialect: return or_none(entry.dialect);
    case GroupBy::upstream: return or_none(entry.upstream);
    case GroupBy::profile: return or_none(entry.profile);
  }
  return std::string(kNone);
}

void UsageSummary::add(const LedgerEntry& entry) {
  std::optional<double> cost;
  std::optional<double> saved;
  // Remote tokens cost what the model that answered charges; local ones save
  // what the model the client asked for would have charged.
  if (is_local_route(entry.route))
    saved = prices_->cost(entry.model_requested, entry.tokens);
  else
    cost = prices_->cost(entry.model_used.empty() ? entry.model_requested : entry.model_used, entry.tokens);
  add_to(total_, entry, cost, saved);
  Running& group = groups_[key_of(entry)];
  add_to(group, entry, cost, saved);
}

void UsageSummary::add_to(Running& running, const LedgerEntry& entry, std::optional<double> cost,
                          std::optional<double> saved) {
  GroupTotals& t = running.totals;
  ++t.requests;
  // Cache tokens are not part of these sums, though they do count in the cost.
  const std::uint64_t input = entry.tokens.input.value_or(0);
  const std::uint64_t output = entry.tokens.output.value_or(0);
  if (is_local_route(entry.route)) {
    ++t.local_requests;
    t.local_input_tokens += input;
    t.local_output_tokens += output;
  } else {
    ++t.remote_requests;
    t.remote_input_tokens += input;
    t.remote_output_tokens += output;
  }
  // Such a request was also counted as remote above.
  if (entry.route == "local_then_remote") ++t.fallbacks;
  add_optional(t.remote_cost_usd, cost);
  add_optional(t.saved_usd, saved);
  if (entry.time_to_first_token_ms) running.first_token_ms.push_back(*entry.time_to_first_token_ms);
}

GroupTotals UsageSummary::finished(const Running& running) {
  GroupTotals totals = running.totals;
  // A copy, because percentile() sorts in place and `running` is const.
  std::vector<std::int64_t> times = running.first_token_ms;
  totals.ttft_p50_ms = percentile(times, 0.50);
  totals.ttft_p95_ms = percentile(times, 0.95);
  return totals;
}

std::vector<GroupTotals> UsageSummary::groups() const {
  std::vector<GroupTotals> out;
  out.reserve(groups_.size());
  for (const auto& [key, running] : groups_) {
    out.push_back(finished(running));
    // The key lives only in the map until here; total() leaves its own empty.
    out.back().key = key;
  }
  return out;
}

}  // namespace keelgard::usage
