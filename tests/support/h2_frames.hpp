#pragma once
// HTTP/2 written and read frame by frame over a plain loopback socket, for
// tests that must behave as no client library would: announce a zero window,
// never read, reset a stream in the same write as its request. Header blocks
// are HPACK literals without Huffman coding. Every wait is bounded.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keelgard::testing::h2 {

enum FrameType : std::uint8_t {
  kData = 0x0, kHeaders = 0x1, kRstStream = 0x3, kSettings = 0x4, kPing = 0x6, kGoaway = 0x7, kWindowUpdate = 0x8,
  kContinuation = 0x9
};
enum Flag : std::uint8_t { kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4 };
enum ErrorCode : std::uint32_t { kNoError = 0x0, kInternalError = 0x2, kRefusedStream = 0x7, kCancel = 0x8,
                                 kEnhanceYourCalm = 0xb };
enum Setting : std::uint16_t { kInitialWindowSize = 0x4 };

inline constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const std::string& payload = "");
std::string settings(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& entries);
// A header block larger than the default frame size goes out as HEADERS and
// CONTINUATION frames.
std::string headers(std::uint32_t stream, const std::vector<std::pair<std::string, std::string>>& fields,
                    bool end_stream);
std::string data(std::uint32_t stream, const std::string& payload, bool end_stream);
std::string rst_stream(std::uint32_t stream, std::uint32_t code);
std::string window_update(std::uint32_t stream, std::uint32_t increment);
// The request fields of a POST (or GET, without a body) to `path`.
std::vector<std::pair<std::string, std::string>> request_fields(const std::string& method, const std::string& path);

struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  std::string payload;
  // The error code of RST_STREAM, or of GOAWAY.
  std::uint32_t error_code() const;
};

// The ":status" of the first response HEADERS frame a connection receives
// (decoded with the empty HPACK table a connection starts with); "" if none.
std::string first_answer_status(const Frame& headers);

// A raw client connection to 127.0.0.1:`port`.
class RawConnection {
 public:
  // `receive_buffer` > 0 shrinks the socket's receive buffer, so a client
  // that never reads stalls the server after little data.
  explicit RawConnection(std::uint16_t port, int receive_buffer = 0);
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection();

  void send(const std::string& bytes);
  // The next frame, or nullopt when the server closed the connection or
  // nothing arrived within `limit`; `closed()` tells which.
  std::optional<Frame> next_frame(std::chrono::milliseconds limit);
  // Reads frames until one matches, the connection closes, or `limit` passes.
  template <class Match>
  std::optional<Frame> wait_for(Match&& match, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto frame = next_frame(left);
      if (!frame) return std::nullopt;
      if (match(*frame)) return frame;
    }
  }
  // Waits until the server has sent at least one byte; false if nothing came within `limit`.
  bool wait_for_bytes(std::chrono::milliseconds limit);
  // Reads and discards until the server closes; false if it has not within `limit`.
  bool wait_until_closed(std::chrono::milliseconds limit);
  bool closed() const { return closed_; }

 private:
  bool fill(std::size_t wanted, std::chrono::steady_clock::time_point until);

  int fd_ = -1;
  std::string input_;
  bool closed_ = false;
};

}  // namespace keelgard::testing::h2
