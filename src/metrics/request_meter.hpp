#pragma once
// One request's share of the metrics, carried from where it is decided to
// where its answer ends: its labels, its start, its tokens as they are
// reported, and its first token. It counts in flight while it lives; the
// request itself is counted once, when the answer ends or the meter is
// dropped with the answer under way (a client that went away).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "metrics/metrics.hpp"

namespace keelgard::metrics {

class RequestMeter {
 public:
  static constexpr unsigned kClientClosedRequest = 499;

  RequestMeter() = default;  // counts nothing
  RequestMeter(Metrics& metrics, DialectLabel dialect, RouteLabel route, std::string_view model);
  RequestMeter(RequestMeter&& other) noexcept;
  RequestMeter& operator=(RequestMeter&& other) noexcept;
  ~RequestMeter();

  // A local attempt handed over to the remote side, whose answer counts
  // under `model`.
  void fell_back(FallbackReason reason, std::string_view model);
  void set_route(RouteLabel route) { labels_.route = route; }
  void set_model(std::string_view model);
  // The answer's status, once its head is known.
  void set_status(unsigned status) { status_ = status; }
  void add_tokens(std::uint64_t input, std::uint64_t output);
  // The answer's first body bytes are on their way.
  void first_token();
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
};

}  // namespace keelgard::metrics
