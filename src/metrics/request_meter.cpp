/*
 * Turns one request's events into counts in the shared Metrics and, when a ledger is on, into a
 * pending usage row. A non-null metrics_ marks the meter as live: construction sets it, and a move
 * or finish() clears it, so each start is matched by one end. Tokens are counted at once under the
 * labels of that moment, while the request, its duration and the row wait for finish().
 */
#include "metrics/request_meter.hpp"

#include <utility>

namespace keelgard::metrics {

RequestMeter::RequestMeter(Metrics& metrics, DialectLabel dialect, RouteLabel route, std::string_view model)
    : metrics_(&metrics),
      labels_{dialect, route, metrics.model_slot(model)},
      start_(std::chrono::steady_clock::now()) {
  metrics_->request_started();
}

// The source is left with a null metrics_, so its destructor counts nothing and the request still
// ends once.
RequestMeter::RequestMeter(RequestMeter&& other) noexcept
    : metrics_(std::exchange(other.metrics_, nullptr)),
      labels_(other.labels_),
      status_(other.status_),
      start_(other.start_),
      first_token_seen_(other.first_token_seen_),
      row_(std::move(other.row_)) {}

RequestMeter& RequestMeter::operator=(RequestMeter&& other) noexcept {
  if (this != &other) {
    // The request held until now ends under its own labels and status before they are overwritten;
    // otherwise it would stay in flight forever.
    finish();
    metrics_ = std::exchange(other.metrics_, nullptr);
    labels_ = other.labels_;
    status_ = other.status_;
    start_ = other.start_;
    first_token_seen_ = other.first_token_seen_;
    row_ = std::move(other.row_);
  }
  return *this;
}

RequestMeter::~RequestMeter() { finish(); }

void RequestMeter::keep_usage_row(usage::UsageRecorder& ledger, usage::UsageRow row, std::string fallback_upstream) {
  if (!metrics_ || !ledger.on()) return;
  row_ = std::make_unique<PendingRow>(PendingRow{&ledger, std::move(row), std::move(fallback_upstream)});
}

std::int64_t RequestMeter::elapsed_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
}

void RequestMeter::fell_back(FallbackReason reason, std::string_view model) {
  if (!metrics_) return;
  metrics_->record_fallback(reason);
  // Tokens recorded before this point keep the earlier route and model; later ones count under the
  // new labels.
  labels_.route = RouteLabel::local_then_remote;
  set_model(model);
  if (row_) {
    row_->row.fallback_reason = kFallbackReasonNames[index_of(reason)];
    row_->row.upstream = std::move(row_->fallback_upstream);
  }
}

void RequestMeter::set_model(std::string_view model) {
  if (!metrics_) return;
  labels_.model_slot = metrics_->model_slot(model);
  if (row_) row_->row.model_used = model;
}

void RequestMeter::set_status(unsigned status) {
  status_ = status;
  // Only the first status sets this time, so finish(status) after an earlier set_status leaves it
  // unchanged.
  if (row_ && !row_->row.time_to_first_byte_ms) row_->row.time_to_first_byte_ms = elapsed_ms();
}

void RequestMeter::add_tokens(const usage::TokenCounts& tokens) {
  if (!metrics_) return;
  metrics_->record_tokens(labels_, TokenType::input, tokens.input.value_or(0));
  metrics_->record_tokens(labels_, TokenType::output, tokens.output.value_or(0));
  metrics_->record_tokens(labels_, TokenType::cache_read, tokens.cache_read.value_or(0));
  metrics_->record_tokens(labels_, TokenType::cache_write, tokens.cache_write.value_or(0));
  // Adds up, so an answer may report its tokens in several parts.
  if (row_) row_->row.tokens += tokens;
}

void RequestMeter::first_token() {
  if (!metrics_ || first_token_seen_) return;
  first_token_seen_ = true;
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  metrics_->record_time_to_first_token(labels_, elapsed);
  // The cast truncates: 1999 microseconds become 1 ms here, while the metric got the uncut
  // duration.
  if (row_) row_->row.time_to_first_token_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

void RequestMeter::sent(std::size_t bytes) {
  first_token();
  if (row_) row_->row.answer_bytes += bytes;
}

void RequestMeter::finish() {
  if (!metrics_) return;
  // Cleared first, so a second call, such as the destructor's after an explicit finish, returns at
  // once.
  Metrics& metrics = *std::exchange(metrics_, nullptr);
  const auto duration = std::chrono::steady_clock::now() - start_;
  metrics.record_request(labels_, status_);
  metrics.record_duration(labels_, duration);
  metrics.request_ended();
  if (!row_) return;
  usage::UsageRow& row = row_->row;
  row.status = status_;
  row.route = kRouteNames[index_of(labels_.route)];
  row.dialect = kDialectNames[index_of(labels_.dialect)];
  row.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  if (!row_->ledger->record(std::move(row))) metrics.record_usage_row_dropped();
  row_.reset();
}

}  // namespace keelgard::metrics
