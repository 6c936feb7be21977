/*
 * Builds the dashboard's JSON from one of two sources. ledger_figures streams the ledger once
 * through three Window objects, each keeping what falls in its own span, and writes them after the
 * newest requests. counter_figures sums the running counters over dialect, route and model into a
 * single window of nearly the same form, with null for money and no per-minute series. The fixed
 * keys of each object are written by hand in byte order, so a new key belongs at its sorted place.
 */
#include "server/dashboard_figures.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "json/json_writer.hpp"
#include "usage/usage_summary.hpp"

namespace keelgard::server {
namespace {

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::size_t kTopModels = 10;
constexpr std::size_t kRecentRequests = 50;

struct WindowShape {
  std::string_view name;
  std::string_view label;
  std::int64_t span_ms;
  std::int64_t bucket_ms;  // requests are counted per bucket, shown per minute
};

// Span over bucket gives 60, 96 and 168 buckets. The longest window must stay last, since
// ledger_figures reads back only as far as the last one's span.
constexpr std::array<WindowShape, 3> kWindows{{
    {"hour", "Last hour", 60 * kMinuteMs, kMinuteMs},
    {"day", "Last 24 hours", 24 * 60 * kMinuteMs, 15 * kMinuteMs},
    {"week", "Last 7 days", 7 * 24 * 60 * kMinuteMs, 60 * kMinuteMs},
}};

// One window's figures as the rows stream past.
class Window {
 public:
  // remote_ takes its size from local_, which works because local_ is declared first. The shape is
  // held by reference and must outlive the window, as the entries of kWindows do.
  Window(const WindowShape& shape, const usage::PriceList& prices, std::int64_t now_ms)
      : shape_(shape),
        start_ms_(now_ms - shape.span_ms),
        totals_(usage::GroupBy::route, prices),
        by_model_(usage::GroupBy::model, prices),
        local_(static_cast<std::size_t>(shape.span_ms / shape.bucket_ms), 0),
        remote_(local_.size(), 0) {}

  void add(const usage::LedgerEntry& entry) {
    // The shared read reaches back a week, so the shorter windows drop the older entries here.
    if (entry.time_ms < start_ms_) return;
    totals_.add(entry);
    by_model_.add(entry);
    if (!entry.fallback_reason.empty()) ++fallbacks_[entry.fallback_reason];
    // The clamp keeps an entry stamped at or after the window's end inside the array. In the hour
    // window, one exactly at the end gives 3,600,000 / 60,000 = 60, which becomes 59, the last
    // index. The check above rules out a negative offset, which the cast would turn into a huge
    // number and so count in the newest bucket.
    const auto bucket = std::min(static_cast<std::size_t>((entry.time_ms - start_ms_) / shape_.bucket_ms),
                                 local_.size() - 1);
    ++(usage::is_local_route(entry.route) ? local_ : remote_)[bucket];
  }

  void write(json::Writer& w) const {
    const usage::GroupTotals total = totals_.total();
    w.begin_object();
    w.key("fallbacks").begin_object();
    for (const auto& [reason, count] : fallbacks_) w.key(reason).uint(count);
    w.end_object();
    w.key("label").string(shape_.label);
    w.key("local_requests").uint(total.local_requests);
    w.key("local_share").float64(total.local_share());
    w.key("local_tokens").uint(total.local_input_tokens + total.local_output_tokens);
    w.key("name").string(shape_.name);
    w.key("per_minute").begin_object();
    // The arrays hold raw counts per bucket, and this is the divisor for a rate: 30 requests in a
    // 15-minute bucket are 2 a minute.
    w.key("bucket_minutes").int64(shape_.bucket_ms / kMinuteMs);
    w.key("local").begin_array();
    for (const auto count : local_) w.uint(count);
    w.end_array();
    w.key("remote").begin_array();
    for (const auto count : remote_) w.uint(count);
    w.end_array();
    w.key("start_ms").int64(start_ms_);
    w.end_object();
    write_money(w, "remote_cost_usd", total.remote_cost_usd);
    w.key("remote_requests").uint(total.remote_requests);
    w.key("remote_tokens").uint(total.remote_input_tokens + total.remote_output_tokens);
    w.key("requests").uint(total.requests);
    write_money(w, "saved_usd", total.saved_usd);
    write_top_models(w);
    w.key("ttft_by_route").begin_array();
    for (const auto& route : totals_.groups()) {
      w.begin_object();
      write_millis(w, "p50_ms", route.ttft_p50_ms);
      write_millis(w, "p95_ms", route.ttft_p95_ms);
      w.key("requests").uint(route.requests);
      w.key("route").string(route.key);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }

 private:
  // An absent amount becomes null, which keeps it apart from an amount of 0.
  static void write_money(json::Writer& w, std::string_view key, const std::optional<double>& value) {
    w.key(key);
    if (value) w.float64(*value);
    else w.null();
  }
  static void write_millis(json::Writer& w, std::string_view key, const std::optional<std::int64_t>& value) {
    w.key(key);
    if (value) w.int64(*value);
    else w.null();
  }

  void write_top_models(json::Writer& w) const {
    auto models = by_model_.groups();
    // Sorting must come before the cut to ten, or a busy model could be lost. The sort is stable,
    // so models with equal counts keep the order groups() gave them.
    std::stable_sort(models.begin(), models.end(),
                     [](const auto& a, const auto& b) { return a.requests > b.requests; });
    if (models.size() > kTopModels) models.resize(kTopModels);
    w.key("top_models").begin_array();
    for (const auto& model : models) {
      w.begin_object();
      w.key("local_requests").uint(model.local_requests);
      w.key("model").string(model.key);
      w.key("requests").uint(model.requests);
      w.end_object();
    }
    w.end_array();
  }

  const WindowShape& shape_;
  std::int64_t start_ms_;
  usage::UsageSummary totals_;
  usage::UsageSummary by_model_;
  std::map<std::string, std::uint64_t> fallbacks_;
  std::vector<std::uint64_t> local_;
  std::vector<std::uint64_t> remote_;
};

void write_optional_count(json::Writer& w, std::string_view key, const std::optional<std::uint64_t>& value) {
  w.key(key);
  if (value) w.uint(*value);
  else w.null();
}

void write_recent(json::Writer& w, const std::vector<usage::LedgerEntry>& recent) {
  w.key("recent").begin_array();
  for (const auto& e : recent) {
    w.begin_object();
    w.key("dialect").string(e.dialect);
    w.key("duration_ms").int64(e.duration_ms);
    write_optional_count(w, "input_tokens", e.tokens.input);
    w.key("kind").string(e.kind);
    w.key("model").string(e.model_requested);
    write_optional_count(w, "output_tokens", e.tokens.output);
    w.key("route").string(e.route);
    w.key("status").uint(e.status);
    w.key("time_ms").int64(e.time_ms);
    w.end_object();
  }
  w.end_array();
}

// The p-th fraction of a histogram as the upper bound of the bucket it falls
// in, in milliseconds; nothing without observations or past the last bound.
std::optional<std::int64_t> bucket_percentile(const metrics::HistogramSnapshot& h, double fraction) {
  if (h.count == 0) return std::nullopt;
  // The rank is the fraction of the count rounded up, by adding just under one and truncating, and
  // is at least 1. With 10 observations, 0.95 gives 9.5 + 0.999999 = 10.499999, so rank 10, and
  // 0.50 gives 5.999999, so rank 5.
  const auto rank = static_cast<std::uint64_t>(std::max(1.0, fraction * static_cast<double>(h.count) + 0.999999));
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < metrics::kLatencyBounds.size(); ++i) {
    // Each bucket is taken as holding only its own observations, so they are summed until the rank
    // is reached. With counts 3, 4, 3 and rank 5, seen goes 3, then 7, and the second bound is the
    // answer.
    seen += h.buckets[i];
    if (seen >= rank) return static_cast<std::int64_t>(metrics::kLatencyBounds[i] * 1000.0);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> ledger_figures(const usage::LedgerReader& ledger,
                                                       const usage::PriceList& prices, std::int64_t now_ms) {
  std::vector<Window> windows;
  windows.reserve(kWindows.size());
  for (const auto& shape : kWindows) windows.emplace_back(shape, prices, now_ms);
  // One pass over the ledger feeds all three windows, from the start of the longest.
  auto read = ledger.each_since(now_ms - kWindows.back().span_ms, [&](const usage::LedgerEntry& entry) {
    for (auto& window : windows) window.add(entry);
  });
  // A failure of either read returns its error before any JSON is written, so the caller gets a
  // whole document or none.
  if (!read) return std::unexpected(read.error());
  auto recent = ledger.latest(kRecentRequests);
  if (!recent) return std::unexpected(recent.error());

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("generated_ms").int64(now_ms);
  w.key("ledger").string("on");
  write_recent(w, *recent);
  w.key("source").string("ledger");
  w.key("windows").begin_array();
  for (const auto& window : windows) window.write(w);
  w.end_array();
  w.end_object();
  return out;
}

std::string counter_figures(const metrics::Metrics& metrics, std::string_view ledger_state, std::int64_t now_ms) {
  using metrics::DialectLabel;
  using metrics::RouteLabel;
  std::uint64_t local = 0;
  std::uint64_t remote = 0;
  std::uint64_t local_tokens = 0;
  std::uint64_t remote_tokens = 0;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> by_model;  // requests, local ones
  const auto& models = metrics.model_labels();
  for (std::size_t slot = 0; slot < models.capacity(); ++slot) {
    // Slots from used() on are passed over, except other_slot(), which is counted wherever it
    // lies.
    if (slot >= models.used() && slot != models.other_slot()) continue;
    for (std::size_t d = 0; d < metrics::kDialectNames.size(); ++d) {
      for (std::size_t r = 0; r < metrics::kRouteNames.size(); ++r) {
        const metrics::RequestLabels labels{static_cast<DialectLabel>(d), static_cast<RouteLabel>(r), slot};
        const bool is_local = usage::is_local_route(metrics::kRouteNames[r]);
        std::uint64_t requests = 0;
        for (std::size_t c = 0; c < metrics::kStatusClassNames.size(); ++c) requests += metrics.requests(labels, c);
        std::uint64_t tokens = 0;
        for (std::size_t t = 0; t < metrics::kTokenTypeNames.size(); ++t)
          tokens += metrics.tokens(labels, static_cast<metrics::TokenType>(t));
        (is_local ? local : remote) += requests;
        (is_local ? local_tokens : remote_tokens) += tokens;
        // The totals above already hold this combination's tokens. Stopping here keeps a model
        // without requests out of by_model, where operator[] would create an entry for it.
        if (requests == 0) continue;
        auto& model = by_model[std::string(models.name(slot))];
        model.first += requests;
        model.second += is_local ? requests : 0;
      }
    }
  }

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("generated_ms").int64(now_ms);
  w.key("ledger").string(ledger_state);
  w.key("recent").begin_array().end_array();
  w.key("source").string("counters");
  // The totals are not split by time, so the array holds one window covering everything since
  // start.
  w.key("windows").begin_array().begin_object();
  w.key("fallbacks").begin_object();
  for (std::size_t i = 0; i < metrics::kFallbackReasonNames.size(); ++i) {
    // A reason with a count of 0 is left out, as in the ledger's windows, where a reason appears
    // once an entry has carried it.
    if (const auto count = metrics.fallbacks(static_cast<metrics::FallbackReason>(i)))
      w.key(metrics::kFallbackReasonNames[i]).uint(count);
  }
  w.end_object();
  w.key("label").string("Since start");
  w.key("local_requests").uint(local);
  // Without requests the share is 0, which avoids dividing zero by zero; 3 local and 1 remote give
  // 0.75.
  w.key("local_share").float64(local + remote == 0 ? 0.0 : static_cast<double>(local) / static_cast<double>(local + remote));
  w.key("local_tokens").uint(local_tokens);
  w.key("name").string("since_start");
  // No prices reach this function, so cost and savings are null, not 0.
  w.key("remote_cost_usd").null();
  w.key("remote_requests").uint(remote);
  w.key("remote_tokens").uint(remote_tokens);
  w.key("requests").uint(local + remote);
  w.key("saved_usd").null();
  // A map cannot be reordered by its values, so the pairs are copied out. They start in name
  // order, which the stable sort keeps among equal counts.
  std::vector<std::pair<std::string, std::pair<std::uint64_t, std::uint64_t>>> top(by_model.begin(), by_model.end());
  std::stable_sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
  if (top.size() > kTopModels) top.resize(kTopModels);
  w.key("top_models").begin_array();
  for (const auto& [name, counts] : top) {
    w.begin_object();
    w.key("local_requests").uint(counts.second);
    w.key("model").string(name);
    w.key("requests").uint(counts.first);
    w.end_object();
  }
  w.end_array();
  w.key("ttft_by_route").begin_array();
  for (std::size_t r = 0; r < metrics::kRouteNames.size(); ++r) {
    metrics::HistogramSnapshot merged;
    for (std::size_t d = 0; d < metrics::kDialectNames.size(); ++d) {
      const auto h = metrics.times_to_first_token(static_cast<DialectLabel>(d), static_cast<RouteLabel>(r));
      // Buckets are added across dialects before the percentiles are taken, because the
      // percentiles of the parts cannot be combined into that of the whole.
      for (std::size_t b = 0; b < merged.buckets.size(); ++b) merged.buckets[b] += h.buckets[b];
      merged.count += h.count;
    }
    if (merged.count == 0) continue;
    w.begin_object();
    const auto p50 = bucket_percentile(merged, 0.50);
    const auto p95 = bucket_percentile(merged, 0.95);
    w.key("p50_ms");
    // The count is not 0 at this point, so null means the rank lies past the last bound.
    if (p50) w.int64(*p50);
    else w.null();
    w.key("p95_ms");
    if (p95) w.int64(*p95);
    else w.null();
    w.key("requests").uint(merged.count);
    w.key("route").string(metrics::kRouteNames[r]);
    w.end_object();
  }
  w.end_array();
  w.end_object().end_array();
  w.end_object();
  return out;
}

}  // namespace keelgard::server
