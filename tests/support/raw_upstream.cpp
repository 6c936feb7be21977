/*
 * Runs a test's script against real sockets, one thread for each accepted connection. The acceptor
 * thread polls the listener, numbers each connection and starts a thread that owns the
 * RawConnection and passes it to the script. Reads gather bytes in pending_ until a whole head or
 * request is there, then cut it off the front and keep the rest for the next read. Destruction
 * stops the acceptor first and then waits for the scripts to return.
 */
#include "raw_upstream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <stdexcept>

#include "fake_upstream.hpp"

namespace keelgard::testing {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Lower-cased copy, for finding field names.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Where a chunked body that starts at `at` ends, if all of it is in `text`.
std::optional<std::size_t> chunked_end(std::string_view text, std::size_t at) {
  for (;;) {
    const auto line_end = text.find("\r\n", at);
    if (line_end == std::string_view::npos) return std::nullopt;
    std::size_t size = 0;
    // Parsing stops at the first character that is not a hex digit, so a chunk extension after the
    // size is ignored.
    std::from_chars(text.data() + at, text.data() + line_end, size, 16);
    if (size == 0) {
      // The search starts at the size line's own line break, which is the first half of the blank
      // line when no trailers follow. With trailers it finds the blank line after them.
      const auto end = text.find(kHeadEnd, line_end);
      if (end == std::string_view::npos) return std::nullopt;
      return end + kHeadEnd.size();
    }
    // Skips the size line's break, the data and the data's break. For "5\r\nhello\r\n0\r\n\r\n"
    // from 0, the line ends at 1, the next size is at 1+2+5+2 = 10, and the body ends at 15.
    at = line_end + 2 + size + 2;
    if (at > text.size()) return std::nullopt;
  }
}

}  // namespace

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::fill() {
  pollfd watched{fd_, POLLIN, 0};
  // The limit covers one read, not a whole request, so a client that keeps sending small pieces
  // starts it afresh each time.
  if (::poll(&watched, 1, static_cast<int>(kWaitLimit.count())) <= 0) return false;
  char bytes[16 * 1024];
  const ssize_t got = ::recv(fd_, bytes, sizeof bytes, 0);
  if (got <= 0) return false;
  pending_.append(bytes, static_cast<std::size_t>(got));
  return true;
}

std::optional<std::size_t> RawConnection::complete_request_size() const {
  const auto head_end = pending_.find(kHeadEnd);
  if (head_end == std::string::npos) return std::nullopt;
  const std::size_t body_start = head_end + kHeadEnd.size();
  const std::string head = lowered(std::string_view(pending_).substr(0, head_end));
  // Chunked framing is looked for first and wins over a content-length. The leading line break in
  // the pattern ties the match to the start of a field line.
  if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos) return chunked_end(pending_, body_start);
  std::size_t length = 0;
  if (const auto field = head.find("\r\ncontent-length:"); field != std::string::npos) {
    // 17 is the length of the pattern just found, line break included. Without the field, length
    // stays 0 and the request ends with its head.
    std::size_t at = field + 17;
    while (at < head.size() && head[at] == ' ') ++at;
    std::from_chars(head.data() + at, head.data() + head.size(), length);
  }
  if (pending_.size() < body_start + length) return std::nullopt;
  return body_start + length;
}

std::optional<std::string> RawConnection::read_request() {
  while (!complete_request_size())
    if (!fill()) return std::nullopt;
  const std::size_t size = *complete_request_size();
  std::string request = pending_.substr(0, size);
  // Bytes past this request, such as a pipelined one, stay for the next call.
  pending_.erase(0, size);
  return request;
}

std::optional<std::string> RawConnection::read_head() {
  while (pending_.find(kHeadEnd) == std::string::npos)
    if (!fill()) return std::nullopt;
  const std::size_t size = pending_.find(kHeadEnd) + kHeadEnd.size();
  std::string head = pending_.substr(0, size);
  // Body bytes that came along with the head stay in pending_, where the next read would take them
  // for the start of a new head.
  pending_.erase(0, size);
  return head;
}

bool RawConnection::drain_until_closed() {
  for (;;) {
    pollfd watched{fd_, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(kWaitLimit.count())) <= 0) return false;
    char bytes[64 * 1024];
    const ssize_t got = ::recv(fd_, bytes, sizeof bytes, 0);
    // An error such as a reset counts as closed, just like an orderly end.
    if (got <= 0) return true;
  }
}

bool RawConnection::wait_until_held_up() {
  constexpr auto kSettled = std::chrono::milliseconds(200);
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  // No real count equals -1, so the first reading always starts the settling period, even when
  // nothing has arrived.
  int last = -1;
  auto unchanged_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    int unread = 0;
    // FIONREAD gives the bytes waiting in the kernel without consuming them, so the receive window
    // stays as full as the client made it.
    if (::ioctl(fd_, FIONREAD, &unread) != 0) return false;
    const auto now = std::chrono::steady_clock::now();
    if (unread != last) {
      last = unread;
      unchanged_since = now;
    } else if (now - unchanged_since >= kSettled) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void RawConnection::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  // Marks the descriptor as gone, so the destructor does not close a number that the system may
  // have given to another socket.
  fd_ = -1;
}

void RawConnection::reset() {
  if (fd_ < 0) return;
  // Lingering on with a timeout of zero makes the close drop unsent data and send a reset instead
  // of an orderly end.
  const linger abortive{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  close();
}

RawUpstream::RawUpstream(Script script, int receive_buffer) : script_(std::move(script)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Accepted connections take it from the listener.
  if (receive_buffer > 0) ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("the raw upstream cannot listen");
  // The address was bound with port 0, so getsockname supplies the port the system picked.
  port_ = ntohs(address.sin_port);
  // Started last, when the listener and everything else the loop uses are ready.
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawUpstream::~RawUpstream() {
  stopping_ = true;
  // Once the acceptor has ended, nothing polls the listener or adds to connections_. The joins
  // below wait for each script to return, so a script that never returns blocks here.
  acceptor_.join();
  ::close(listener_);
  std::lock_guard lock(mutex_);
  for (auto& thread : connections_) thread.join();
}

std::string RawUpstream::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void RawUpstream::accept_loop() {
  while (!stopping_) {
    pollfd watched{listener_, POLLIN, 0};
    // The short timeout lets the loop notice stopping_ within about 20 ms when no client connects.
    if (::poll(&watched, 1, 20) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const std::size_t index = accepted_++;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd, index] {
      // Lives on this thread's stack, so the socket is closed when the script returns. Connections
      // share one script_ and may run it at the same time, so state it captures needs its own
      // synchronization.
      RawConnection connection(fd, index);
      script_(connection);
    });
  }
}

}  // namespace keelgard::testing
