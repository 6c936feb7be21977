/*
 * Sends one streamed request over its own connection and measures how late the events in the
 * answer arrive. time_one_stream() writes the request, reads the head, then takes the body in
 * pieces and stamps each piece with the clock as soon as its read returns. SentTimeScanner finds
 * the send times in those pieces and appends arrival minus send to the result. Failures are
 * returned as text in the StreamTiming with ok left false. The body builders at the top level
 * supply the JSON that a caller puts into the request beforehand.
 */
#include "stream_probe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "bench_clock.hpp"
#include "fake_replies.hpp"

namespace keelgard::bench {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string request_bytes(const StreamRequest& request) {
  return fmt::format(
      "POST {} HTTP/1.1\r\n"
      "host: 127.0.0.1:{}\r\n"
      "content-type: application/json\r\n"
      "accept: text/event-stream\r\n"
      "content-length: {}\r\n\r\n{}",
      request.target, request.port, request.body.size(), request.body);
}

// Collects the send times out of the body as it arrives; a field split across
// two reads is completed by the second, and timed by it.
class SentTimeScanner {
 public:
  explicit SentTimeScanner(std::string_view marker) : marker_(marker) {}

  // Events that arrive in one read share one arrival time. Bytes not yet settled stay in pending_
  // for the next call, so the calls must follow the order of the body.
  void feed(std::string_view data, std::int64_t arrived_ns, std::vector<std::int64_t>& delays) {
    pending_.append(data);
    std::size_t consumed = 0;
    for (;;) {
      const std::size_t field = pending_.find(marker_, consumed);
      // With a 16-byte marker and 100 pending bytes, the last 16 stay. The max keeps the scan from
      // going back over bytes that an earlier match has already used up.
      if (field == std::string::npos) {
        // Keep a tail that may hold the start of a field name.
        consumed = std::max(consumed, pending_.size() > marker_.size() ? pending_.size() - marker_.size() : 0);
        break;
      }
      const std::size_t digits = field + marker_.size();
      std::size_t end = digits;
      while (end < pending_.size() && pending_[end] >= '0' && pending_[end] <= '9') ++end;
      if (end == pending_.size()) {  // the number may go on in the next read
        // Keeps the marker along with its digits, so the next call finds the field again: "12"
        // followed by "345}" is read once as 12345, not as 12.
        consumed = field;
        break;
      }
      std::int64_t sent = 0;
      std::from_chars(pending_.data() + digits, pending_.data() + end, sent);
      delays.push_back(arrived_ns - sent);
      consumed = end;
    }
    pending_.erase(0, consumed);
  }

 private:
  // A view, not a copy: the marker's text must outlive the scanner.
  std::string_view marker_;
  std::string pending_;
};

}  // namespace

// The pacing travels inside the body, where shape_for() picks it up: 20 and 5000 ask for 20 events
// 5 ms apart.
std::string stream_request_body(int chunks, std::int64_t delay_us) {
  return fmt::format(
      R"({{"model":"gpt-4o","messages":[{{"role":"system","content":"You are a careful reviewer."}},)"
      R"({{"role":"user","content":"please explain the tradeoffs of this design"}}],)"
      R"("stream":true,"bench_chunks":{},"bench_delay_us":{}}})",
      chunks, delay_us);
}

std::string messages_stream_request_body(int chunks, std::int64_t delay_us) {
  return fmt::format(
      R"({{"model":"claude-bench","max_tokens":256,"system":"You are a careful reviewer.",)"
      R"("messages":[{{"role":"user","content":"please explain the tradeoffs of this design"}}],)"
      R"("stream":true,"bench_chunks":{},"bench_delay_us":{}}})",
      chunks, delay_us);
}

std::string responses_stream_request_body(std::string_view local_model) {
  return fmt::format(
      R"({{"model":"{}","instructions":"You are a careful reviewer.",)"
      R"("input":[{{"role":"user","content":"please explain the tradeoffs of this design"}}],"stream":true}})",
      local_model);
}

asio::awaitable<StreamTiming> time_one_stream(const StreamRequest& request,
                                              const std::function<void()>& on_first_byte) {
  StreamTiming timing;
  tcp::socket socket(co_await asio::this_coro::executor);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), request.port);
  if (auto [error] = co_await socket.async_connect(endpoint, kTuple); error) {
    timing.failure = "connect: " + error.message();
    co_return timing;
  }
  socket.set_option(tcp::no_delay(true));

  const std::string bytes = request_bytes(request);
  // Taken after connecting but before the write, so the timings leave out the connection setup and
  // include sending the request.
  const std::int64_t start = now_ns();
  if (auto [error, n] = co_await asio::async_write(socket, asio::buffer(bytes), kTuple); error) {
    timing.failure = "write: " + error.message();
    co_return timing;
  }

  // Shared by the head and body reads, since reading the head may already pull in the first body
  // bytes.
  boost::beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  if (auto [error, n] = co_await http::async_read_header(socket, buffer, parser, kTuple); error) {
    timing.failure = "response head: " + error.message();
    co_return timing;
  }
  const unsigned status = parser.get().result_int();

  SentTimeScanner scanner(request.sent_marker);
  std::string error_body;
  std::array<char, 16 * 1024> scratch{};
  bool first = true;
  while (!parser.is_done()) {
    // The parser moves this pointer and lowers the size as it fills the space, so both must be set
    // again before each read.
    parser.get().body().data = scratch.data();
    parser.get().body().size = scratch.size();
    auto [error, n] = co_await http::async_read_some(socket, buffer, parser, kTuple);
    const std::int64_t arrived = now_ns();
    // need_buffer only means that scratch is full; the loop empties it and reads on.
    if (error && error != http::error::need_buffer) {
      timing.failure = "body: " + error.message();
      co_return timing;
    }
    // The size now holds the space left over: 16384 - 16000 means 384 bytes arrived.
    const std::size_t got = scratch.size() - parser.get().body().size;
    // A read may take in only chunk framing or the end of the body, which must not count as the
    // first byte.
    if (got == 0) continue;
    if (first) {
      first = false;
      timing.first_byte_ns = arrived - start;
      if (on_first_byte) on_first_byte();
    }
    const std::string_view data(scratch.data(), got);
    if (status == 200) {
      scanner.feed(data, arrived, timing.event_delays_ns);
    } else if (error_body.size() < 200) {
      // Caps the excerpt at 200 bytes: with 150 held, at most 50 more are added.
      error_body.append(data.substr(0, 200 - error_body.size()));
    }
  }
  timing.total_ns = now_ns() - start;
  if (status != 200) {
    timing.failure = fmt::format("status {}: {}", status, error_body);
    co_return timing;
  }
  // Says only that a 200 answer was read to its end; the caller compares the number of delays with
  // what it expected.
  timing.ok = true;
  co_return timing;
}

}  // namespace keelgard::bench
