#include "metrics/request_meter.hpp"

#include <utility>

namespace keelgard::metrics {

RequestMeter::RequestMeter(Metrics& metrics, DialectLabel dialect, RouteLabel route, std::string_view model)
    : metrics_(&metrics),
      labels_{dialect, route, metrics.model_slot(model)},
      start_(std::chrono::steady_clock::now()) {
  metrics_->request_started();
}

RequestMeter::RequestMeter(RequestMeter&& other) noexcept
    : metrics_(std::exchange(other.metrics_, nullptr)),
      labels_(other.labels_),
      status_(other.status_),
      start_(other.start_),
      first_token_seen_(other.first_token_seen_) {}

RequestMeter& RequestMeter::operator=(RequestMeter&& other) noexcept {
  if (this != &other) {
    finish();
    metrics_ = std::exchange(other.metrics_, nullptr);
    labels_ = other.labels_;
    status_ = other.status_;
    start_ = other.start_;
    first_token_seen_ = other.first_token_seen_;
  }
  return *this;
}

RequestMeter::~RequestMeter() { finish(); }

void RequestMeter::fell_back(FallbackReason reason, std::string_view model) {
  if (!metrics_) return;
  metrics_->record_fallback(reason);
  labels_.route = RouteLabel::local_then_remote;
  set_model(model);
}

void RequestMeter::set_model(std::string_view model) {
  if (metrics_) labels_.model_slot = metrics_->model_slot(model);
}

void RequestMeter::add_tokens(std::uint64_t input, std::uint64_t output) {
  if (!metrics_) return;
  metrics_->record_tokens(labels_, TokenType::input, input);
  metrics_->record_tokens(labels_, TokenType::output, output);
}

void RequestMeter::first_token() {
  if (!metrics_ || first_token_seen_) return;
  first_token_seen_ = true;
  metrics_->record_time_to_first_token(labels_, std::chrono::steady_clock::now() - start_);
}

void RequestMeter::finish() {
  if (!metrics_) return;
  Metrics& metrics = *std::exchange(metrics_, nullptr);
  metrics.record_request(labels_, status_);
  metrics.record_duration(labels_, std::chrono::steady_clock::now() - start_);
  metrics.request_ended();
}

}  // namespace keelgard::metrics
