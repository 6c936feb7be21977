#pragma once
// One request's share of the metrics, carried from where it is decided to
// where its answer ends: its labels, its start, its tokens as they are
// reported, and its first token. It counts in flight while it lives; the
// request itself is counted once, when the answer ends or the meter is
// dropped with the answer under way (a client that went away). With a ledger
// it also fills the request's usage row and hands it over at that moment.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "metrics/metrics.hpp"
#include "usage/usage_recorder.hpp"
#include "usage/token_counts.hpp"
#include "usage/usage_row.hpp"

namespace keelgard::metrics {

class RequestMeter {
 public:
  static constexpr unsigned kClientClosedRequest = 499;

  RequestMeter() = default;  // counts nothing
  RequestMeter(Metrics& metrics, DialectLabel dialect, RouteLabel route, std::string_view model);
  RequestMeter(RequestMeter&& other) noexcept;
  RequestMeter& operator=(RequestMeter&& other) noexcept;
  ~RequestMeter();

  // Keeps `row` (who asked, for what, where it goes first) and fills in the
  // rest as the request goes on; `ledger` gets it when the request ends. A
  // fallback goes to `fallback_upstream`.
  void keep_usage_row(usage::UsageRecorder& ledger, usage::UsageRow row, std::string fallback_upstream = {});
  // The row being filled; null without a ledger.
  usage::UsageRow* usage_row() { return row_ ? &row_->row : nullptr; }

  // A local attempt handed over to the remote side, whose answer counts
  // under `model`.
  void fell_back(FallbackReason reason, std::string_view model);
  void set_route(RouteLabel route) { labels_.route = route; }
  void set_model(std::string_view model);
  // The answer's status, once its head is known.
  void set_status(unsigned status);
  // Tokens the answer reported, of every type it reported.
  void add_tokens(const usage::TokenCounts& tokens);
  // The answer's first body bytes are on their way.
  void first_token();
  // `bytes` more of the answer's body are on their way: the first are its
  // first token.
  void sent(std::size_t bytes);
  // Counts the request with the status set, and its whole duration.
  void finish();
  void finish(unsigned status) {
    set_status(status);
    finish();
  }

 private:
  Metrics* metrics_ = nullptr;
  RequestLabels labels_;
  // A request dropped before its answer had a status: the client went away,
  // which proxies count as 499.
  unsigned status_ = kClientClosedRequest;
  std::chrono::steady_clock::time_point start_;
  bool first_token_seen_ = false;

  struct PendingRow {
    usage::UsageRecorder* ledger;
    usage::UsageRow row;
    std::string fallback_upstream;
  };
  std::int64_t elapsed_ms() const;
  std::unique_ptr<PendingRow> row_;
};

}  // namespace keelgard::metrics
