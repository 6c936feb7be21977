/*
 * Turns the arguments into a start time and a grouping, folds the ledger entries from that time on
 * into a UsageSummary, and renders it as JSON or as a fixed-width table. usage_command checks both
 * arguments before it looks for the ledger, so a bad argument is reported first. Failures fill err
 * and leave out empty; a report, or a notice that there is nothing to show, fills out with status
 * 0. One start time feeds both the ledger read and the printed heading.
 */
#include "main/usage_command.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "json/json_writer.hpp"
#include "main/exit_status.hpp"
#include "server/usage_ledger.hpp"
#include "text/one_line.hpp"
#include "usage/ledger_path.hpp"
#include "usage/ledger_reader.hpp"
#include "usage/usage_summary.hpp"

namespace keelgard::main {
namespace {

constexpr std::int64_t kHourMs = 60LL * 60 * 1000;
// Keys longer than this are cut in the table; --json carries them whole.
constexpr std::size_t kKeyColumn = 40;

// Rounds down to the day, then to the second within it, so milliseconds are dropped and a time
// before 1970 still gives a clock from 00:00:00 to 23:59:59. For 90,061,500 ms the day takes
// 86,400,000 and the remaining 3,661,500 print as 01:01:01.
std::string iso_time(std::int64_t time_ms) {
  const std::chrono::sys_time<std::chrono::milliseconds> time{std::chrono::milliseconds(time_ms)};
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::hh_mm_ss clock(std::chrono::floor<std::chrono::seconds>(time - day));
  return fmt::format("{}T{:02}:{:02}:{:02}Z", usage::utc_day(time_ms), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count());
}

// An absent value becomes null rather than a missing member or 0, so a reader can tell unknown
// from zero.
void write_optional(json::Writer& w, std::string_view key, const std::optional<double>& value) {
  w.key(key);
  if (value) w.float64(*value);
  else w.null();
}

void write_optional(json::Writer& w, std::string_view key, const std::optional<std::int64_t>& value) {
  w.key(key);
  if (value) w.int64(*value);
  else w.null();
}

// Members in byte order of their keys, as every document of the service.
void write_totals(json::Writer& w, const usage::GroupTotals& t, bool with_key) {
  w.begin_object();
  w.key("fallbacks").uint(t.fallbacks);
  w.key("input_tokens").uint(t.input_tokens());
  // Left out for the total, which belongs to no single group; "key" sorts between "input_tokens"
  // and "local_input_tokens".
  if (with_key) w.key("key").string(t.key);
  w.key("local_input_tokens").uint(t.local_input_tokens);
  w.key("local_output_tokens").uint(t.local_output_tokens);
  w.key("local_requests").uint(t.local_requests);
  w.key("local_share").float64(t.local_share());
  w.key("output_tokens").uint(t.output_tokens());
  write_optional(w, "remote_cost_usd", t.remote_cost_usd);
  w.key("remote_input_tokens").uint(t.remote_input_tokens);
  w.key("remote_output_tokens").uint(t.remote_output_tokens);
  w.key("remote_requests").uint(t.remote_requests);
  w.key("requests").uint(t.requests);
  write_optional(w, "saved_usd", t.saved_usd);
  write_optional(w, "ttft_p50_ms", t.ttft_p50_ms);
  write_optional(w, "ttft_p95_ms", t.ttft_p95_ms);
  w.end_object();
}

std::string as_json(const usage::UsageSummary& summary, std::int64_t since, usage::GroupBy by) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("by").string(usage::group_by_name(by));
  w.key("rows").begin_array();
  for (const auto& group : summary.groups()) write_totals(w, group, true);
  w.end_array();
  w.key("since").string(iso_time(since));
  w.key("total");
  write_totals(w, summary.total(), false);
  w.end_object();
  out += '\n';
  return out;
}

std::string money(const std::optional<double>& value) { return value ? fmt::format("{:.2f}", *value) : "-"; }
std::string millis(const std::optional<std::int64_t>& value) { return value ? fmt::format("{}", *value) : "-"; }

// The length is measured after text::one_line, on the text as shown. A key of 50 bytes keeps its
// first 37 and gains three dots, which fills the 40 of the column.
std::string table_key(std::string_view key) {
  std::string shown = text::one_line(key);
  if (shown.size() > kKeyColumn) shown = shown.substr(0, kKeyColumn - 3) + "...";
  return shown;
}

// The nested {} takes its width from the argument after the key, so kKeyColumn must stay second.
// The share takes six places plus the percent sign, matching the seven of its heading in as_table;
// 0.25 prints as 25.0%.
std::string table_line(std::string_view key, const usage::GroupTotals& t) {
  return fmt::format("{:<{}} {:>9} {:>6.1f}% {:>10} {:>10} {:>10} {:>10} {:>10} {:>10} {:>9} {:>8} {:>8}\n", key,
                     kKeyColumn, t.requests, 100.0 * t.local_share(), t.local_input_tokens, t.local_output_tokens,
                     t.remote_input_tokens, t.remote_output_tokens, money(t.remote_cost_usd), money(t.saved_usd),
                     t.fallbacks, millis(t.ttft_p50_ms), millis(t.ttft_p95_ms));
}

std::string as_table(const usage::UsageSummary& summary, std::int64_t since, usage::GroupBy by) {
  std::string out = fmt::format("Usage since {} by {}\n", iso_time(since), usage::group_by_name(by));
  out += fmt::format("{:<{}} {:>9} {:>7} {:>10} {:>10} {:>10} {:>10} {:>10} {:>10} {:>9} {:>8} {:>8}\n",
                     usage::group_by_name(by), kKeyColumn, "requests", "local", "in local", "out local",
                     "in remote", "out remote", "cost USD", "saved USD", "fallbacks", "ttft p50", "ttft p95");
  for (const auto& group : summary.groups()) out += table_line(table_key(group.key), group);
  out += table_line("total", summary.total());
  return out;
}

}  // namespace

// Tries a count with a unit first, then a date; whatever fits neither ends in the one error below.
// For "7d", 7 * 86,400,000 = 604,800,000 ms are taken from now_ms.
std::expected<std::int64_t, std::string> since_ms(std::string_view since, std::int64_t now_ms) {
  if (since.size() >= 2 && (since.back() == 'h' || since.back() == 'd')) {
    std::uint32_t count = 0;
    const auto digits = since.substr(0, since.size() - 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    // The end check refuses "12xh", which would otherwise pass as 12, and from_chars takes no sign
    // for an unsigned type. The cap keeps the product within 8.64e12 ms, far inside 64 bits.
    if (ec == std::errc() && end == digits.data() + digits.size() && count <= 100'000)
      return now_ms - static_cast<std::int64_t>(count) * (since.back() == 'd' ? 24 * kHourMs : kHourMs);
  }
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  // Filled only when something follows the day: "2025-1-2xx" has ten characters too, but makes
  // sscanf return 4 instead of 3.
  char tail = 0;
  if (since.size() == 10 &&
      std::sscanf(std::string(since).c_str(), "%4d-%2u-%2u%c", &year, &month, &day, &tail) == 3) {
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    // The pattern alone accepts 2025-02-30; ok() refuses days the calendar lacks.
    if (date.ok())
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::sys_days(date).time_since_epoch())
          .count();
  }
  return std::unexpected(fmt::format("--since {}: expected a number of hours or days (24h, 7d, 30d) or a date "
                                     "YYYY-MM-DD",
                                     text::one_line(since)));
}

UsageOutput usage_command(const config::Config& config, const UsageArgs& args, std::int64_t now_ms) {
  const auto since = since_ms(args.since, now_ms);
  if (!since) return {kUsageErrorStatus, {}, since.error() + "\n"};
  const auto by = usage::group_by_named(args.by);
  if (!by) return {kUsageErrorStatus, {}, fmt::format("--by {}: unknown group\n", text::one_line(args.by))};
  const auto path = usage::ledger_path(config.usage.database);
  if (!path) return {kFailureStatus, {}, fmt::format("Error: {}\n", path.error())};

  std::error_code ec;
  // A ledger that does not exist yet is a normal state with status 0, so this test precedes open,
  // whose failure is an error.
  if (!std::filesystem::exists(*path, ec))
    return {0, fmt::format("No usage recorded yet: there is no ledger at {}\n", text::one_line(path->string())), {}};
  const auto reader = usage::LedgerReader::open(*path);
  if (!reader) return {kFailureStatus, {}, fmt::format("Error: {}\n", text::one_line(reader.error()))};

  const usage::PriceList prices = server::price_list(config.usage);
  usage::UsageSummary summary(*by, prices);
  // Entries are added as they are read; if the read fails partway, the totals so far are dropped
  // and only the error is returned.
  if (auto read = reader->each_since(*since, [&](const usage::LedgerEntry& e) { summary.add(e); }); !read)
    return {kFailureStatus, {}, fmt::format("Error: {}\n", text::one_line(read.error()))};
  if (summary.total().requests == 0)
    return {0, fmt::format("No usage recorded since {} in {}\n", iso_time(*since), text::one_line(path->string())), {}};
  return {0, args.json ? as_json(summary, *since, *by) : as_table(summary, *since, *by), {}};
}

}  // namespace keelgard::main
