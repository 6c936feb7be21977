#pragma once
// The body of every streamed answer: passes the upstream's event stream to
// the client chunk by chunk, unchanged and without delay, and on the way
// counts the token usage the stream reports and logs how the stream ended.
// Where a stream reports usage is its dialect's: chat's "usage" data lines
// unless a usage finder of another dialect is given.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "log/request_id.hpp"
#include "metrics/request_meter.hpp"
#include "server/guarded.hpp"
#include "dialects/chat/stream_usage.hpp"
#include "server/stats.hpp"

namespace keelgard::server {

class SseTapStream final : public http::BodyStream {
 public:
  // Bytes of an unfinished line carried over to the next chunk; a longer line
  // is dropped, and what follows it counts as the start of a new line.
  static constexpr std::size_t kMaxCarriedLine = 65'536;

  // `model` names the per-model entry and the log lines; `is_local` says the
  // stream comes from the local model endpoint, which has its own totals.
  // `usage` finds the stream's usage; chat's data lines when null. `meter`
  // takes the stream's first bytes, its usage and its end.
  SseTapStream(std::unique_ptr<http::BodyStream> inner, std::shared_ptr<Guarded<Stats>> stats, std::string model,
               bool is_local, std::unique_ptr<dialects::StreamUsageFinder> usage = nullptr, metrics::RequestMeter meter = {});

  // The next item of the upstream body, handed on as it came. Dropping the
  // tap before the end (the client went away) logs and counts nothing.
  boost::asio::awaitable<http::BodyChunk> next() override;

 private:
  void observe(std::string_view chunk);
  void carry(std::string_view partial_line);
  void handle_line(std::string_view line);
  void report_complete() const;
  void report_failure(const http::ClientError& error) const;
  float elapsed_seconds() const;

  std::unique_ptr<http::BodyStream> inner_;
  std::shared_ptr<Guarded<Stats>> stats_;
  std::string model_;
  bool is_local_;
  std::chrono::steady_clock::time_point started_;
  std::uint64_t bytes_seen_ = 0;
  std::string line_buffer_;
  std::unique_ptr<dialects::StreamUsageFinder> usage_;
  metrics::RequestMeter meter_;
  // The stream is read after its handler has ended, outside the request's
  // own stretches: its lines name the request it was made for.
  log::RequestId request_id_ = log::current_request_id();
};

}  // namespace keelgard::server
