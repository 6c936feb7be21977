/*
 * Keeps the request and token counters in flat arrays, and the histograms in smaller ones without
 * a model dimension. Recording and reading compute the index with the same helpers, so the two
 * sides must change together. The index is not range-checked: model_slot has to come from
 * model_slot() of the same object.
 */
#include "metrics/metrics.hpp"

namespace keelgard::metrics {

// The array sizes read models_.capacity(), so models_ must stay declared before both arrays.
// make_unique starts the counters at zero.
Metrics::Metrics(std::vector<std::string> configured_models)
    : models_(std::move(configured_models)),
      requests_(std::make_unique<std::atomic<std::uint64_t>[]>(models_.capacity() * kDialects * kRoutes *
                                                               kStatusClasses)),
      tokens_(std::make_unique<std::atomic<std::uint64_t>[]>(models_.capacity() * kDialects * kRoutes *
                                                             kTokenTypes)) {}

// Numbers the series without its last label. Slot 2, messages (1) and local (0) give (2 * 4 + 1) *
// 6 + 0 = 54; status 200 is class 1, so record_request adds at 54 * 5 + 1 = 271.
std::size_t Metrics::series_base(const RequestLabels& labels) const {
  return (labels.model_slot * kDialects + index_of(labels.dialect)) * kRoutes + index_of(labels.route);
}

std::size_t Metrics::histogram_index(DialectLabel dialect, RouteLabel route) {
  return index_of(dialect) * kRoutes + index_of(route);
}

void Metrics::record_request(const RequestLabels& labels, unsigned status) {
  requests_[series_base(labels) * kStatusClasses + status_class_of(status)].fetch_add(1, std::memory_order_relaxed);
}

void Metrics::record_tokens(const RequestLabels& labels, TokenType type, std::uint64_t count) {
  if (count == 0) return;
  tokens_[series_base(labels) * kTokenTypes + index_of(type)].fetch_add(count, std::memory_order_relaxed);
}

void Metrics::record_duration(const RequestLabels& labels, std::chrono::nanoseconds duration) {
  durations_[histogram_index(labels.dialect, labels.route)].observe(duration);
}

void Metrics::record_time_to_first_token(const RequestLabels& labels, std::chrono::nanoseconds duration) {
  first_tokens_[histogram_index(labels.dialect, labels.route)].observe(duration);
}

void Metrics::record_fallback(FallbackReason reason) {
  fallbacks_[index_of(reason)].fetch_add(1, std::memory_order_relaxed);
}

void Metrics::record_usage_row_dropped() { usage_rows_dropped_.fetch_add(1, std::memory_order_relaxed); }

// Takes the class index, 0 to 4, where record_request takes the HTTP status itself.
std::uint64_t Metrics::requests(const RequestLabels& labels, std::size_t status_class) const {
  return requests_[series_base(labels) * kStatusClasses + status_class].load(std::memory_order_relaxed);
}

std::uint64_t Metrics::tokens(const RequestLabels& labels, TokenType type) const {
  return tokens_[series_base(labels) * kTokenTypes + index_of(type)].load(std::memory_order_relaxed);
}

std::uint64_t Metrics::fallbacks(FallbackReason reason) const {
  return fallbacks_[index_of(reason)].load(std::memory_order_relaxed);
}

HistogramSnapshot Metrics::durations(DialectLabel dialect, RouteLabel route) const {
  return durations_[histogram_index(dialect, route)].snapshot();
}

HistogramSnapshot Metrics::times_to_first_token(DialectLabel dialect, RouteLabel route) const {
  return first_tokens_[histogram_index(dialect, route)].snapshot();
}

}  // namespace keelgard::metrics
