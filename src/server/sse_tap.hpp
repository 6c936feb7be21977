#pragma once
// The body of every streamed chat answer: passes the upstream's event stream
// to the client chunk by chunk, unchanged and without delay, and on the way
// counts the token usage the stream reports and logs how the stream ended.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "server/guarded.hpp"
#include "server/stats.hpp"

namespace keelgard::server {

class SseTapStream final : public http::BodyStream {
 public:
  // Bytes of an unfinished line carried over to the next chunk; a longer line
  // is dropped, and what follows it counts as the start of a new line.
  static constexpr std::size_t kMaxCarriedLine = 65'536;

  // `model` names the per-model entry and the log lines; `is_local` says the
  // stream comes from the local model endpoint, which has its own totals.
  SseTapStream(std::unique_ptr<http::BodyStream> inner, std::shared_ptr<Guarded<Stats>> stats, std::string model,
               bool is_local);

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
};

}  // namespace keelgard::server
