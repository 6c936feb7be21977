#pragma once
// An upstream on 127.0.0.1 (port 0) for behaviour no well-made server shows:
// each connection it accepts is handed to the test's script on a thread of
// its own, which reads requests and writes whatever bytes it likes, closes
// the connection, or resets it. Every read is bounded; the upstream joins
// its threads when it goes.
//
//   RawUpstream up([](RawConnection& c) {
//     if (c.read_request()) c.send("HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok");
//   });

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace keelgard::testing {

class RawConnection {
 public:
  RawConnection(int fd, std::size_t index) : fd_(fd), index_(index) {}
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection();

  // Which accepted connection this is, from 0.
  std::size_t index() const { return index_; }
  // The next whole request (head and its Content-Length or chunked body), as
  // sent; nullopt when the client closed or nothing came within the limit.
  std::optional<std::string> read_request();
  // Only the next request's head, up to its blank line.
  std::optional<std::string> read_head();
  // Reads and drops whatever comes until the client closes; true when it did.
  bool drain_until_closed();
  // Waits, reading nothing, until what has arrived unread stops growing for
  // a while: the client's writes are then held up by this end, and the
  // client has gone back to whatever else it does.
  bool wait_until_held_up();
  void send(std::string_view bytes);
  // Closes the connection the ordinary way, or with a reset.
  void close();
  void reset();

 private:
  bool fill();  // one more read into pending_
  std::optional<std::size_t> complete_request_size() const;

  int fd_;
  std::size_t index_;
  std::string pending_;
};

class RawUpstream {
 public:
  using Script = std::function<void(RawConnection&)>;

  // `receive_buffer`: the size of each connection's receive buffer, when
  // the kernel's own (which grows to many megabytes) would absorb a request
  // the test needs to stay unread.
  explicit RawUpstream(Script script, int receive_buffer = 0);
  RawUpstream(const RawUpstream&) = delete;
  RawUpstream& operator=(const RawUpstream&) = delete;
  ~RawUpstream();

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/v1/chat/completions") const;
  std::size_t connections_accepted() const { return accepted_.load(); }

 private:
  void accept_loop();

  Script script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace keelgard::testing
