#pragma once
// The service's counters, gauges and latency histograms since start, as
// `/metrics` exposes them. Every update is a relaxed atomic add on a series
// found by index: no lock, no allocation, safe from any worker thread. A
// reader sums nothing and waits for nothing; it may see one request's
// counters a moment before its histograms.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/histogram.hpp"
#include "metrics/labels.hpp"
#include "metrics/model_labels.hpp"

namespace keelgard::metrics {

// The labels of one request's series.
struct RequestLabels {
  DialectLabel dialect = DialectLabel::chat;
  RouteLabel route = RouteLabel::remote;
  std::size_t model_slot = 0;
};

class Metrics {
 public:
  // `configured_models`: the names that always keep their own label.
  explicit Metrics(std::vector<std::string> configured_models);
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  std::size_t model_slot(std::string_view model) { return models_.slot(model); }

  void record_request(const RequestLabels& labels, unsigned status);
  void record_tokens(const RequestLabels& labels, TokenType type, std::uint64_t count);
  void record_duration(const RequestLabels& labels, std::chrono::nanoseconds duration);
  void record_time_to_first_token(const RequestLabels& labels, std::chrono::nanoseconds duration);
  void record_fallback(FallbackReason reason);
  void record_usage_row_dropped();

  void request_started() { in_flight_.fetch_add(1, std::memory_order_relaxed); }
  void request_ended() { in_flight_.fetch_sub(1, std::memory_order_relaxed); }

  // Where the open connection count comes from; set once before serving.
  void set_open_connections(std::function<std::size_t()> source) { open_connections_ = std::move(source); }

  // The Prometheus text exposition (format 0.0.4) of every series with a
  // count, and of the process gauges.
  std::string exposition() const;

  // Read access for the exposition and tests.
  const ModelLabels& model_labels() const { return models_; }
  std::uint64_t requests(const RequestLabels& labels, std::size_t status_class) const;
  std::uint64_t tokens(const RequestLabels& labels, TokenType type) const;
  std::uint64_t fallbacks(FallbackReason reason) const;
  std::uint64_t usage_rows_dropped() const { return usage_rows_dropped_.load(std::memory_order_relaxed); }
  std::int64_t requests_in_flight() const { return in_flight_.load(std::memory_order_relaxed); }
  std::size_t open_connections() const { return open_connections_ ? open_connections_() : 0; }
  HistogramSnapshot durations(DialectLabel dialect, RouteLabel route) const;
  HistogramSnapshot times_to_first_token(DialectLabel dialect, RouteLabel route) const;

 private:
  static constexpr std::size_t kDialects = kDialectNames.size();
  static constexpr std::size_t kRoutes = kRouteNames.size();
  static constexpr std::size_t kStatusClasses = kStatusClassNames.size();
  static constexpr std::size_t kTokenTypes = kTokenTypeNames.size();

  std::size_t series_base(const RequestLabels& labels) const;
  static std::size_t histogram_index(DialectLabel dialect, RouteLabel route);

  ModelLabels models_;
  // Indexed by model slot, then dialect, then route, then status class or
  // token type.
  std::unique_ptr<std::atomic<std::uint64_t>[]> requests_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> tokens_;
  std::array<Histogram, kDialects * kRoutes> durations_;
  std::array<Histogram, kDialects * kRoutes> first_tokens_;
  std::array<std::atomic<std::uint64_t>, kFallbackReasonNames.size()> fallbacks_{};
  std::atomic<std::uint64_t> usage_rows_dropped_{0};
  std::atomic<std::int64_t> in_flight_{0};
  std::function<std::size_t()> open_connections_;
};

}  // namespace keelgard::metrics
