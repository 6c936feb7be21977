/*
 * Builds HTTP/2 frames as byte strings and reads a server's frames back from a loopback socket.
 * The builder for each frame type assembles a payload and hands it to frame(), which puts the
 * nine-byte header in front. Nothing is sent until the string reaches RawConnection::send, so a
 * test can join several frames into one write; the connection preface is the caller's to send too.
 * On the reading side fill() does all the receiving into input_, and next_frame cuts whole frames
 * off its front.
 */
#include "support/h2_frames.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <stdexcept>

namespace keelgard::testing::h2 {
namespace {

// Network byte order, highest byte first: 258 becomes 00 00 01 02.
void put32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// An HPACK integer with a 7-bit prefix, the string length form (no Huffman).
void put_length(std::string& out, std::size_t length) {
  // Lengths up to 126 fit the prefix. The top bit of this byte stays clear, which marks the string
  // as not Huffman coded.
  if (length < 127) {
    out.push_back(static_cast<char>(length));
    return;
  }
  // A prefix of all ones says that the rest follows in groups of seven bits, lowest group first,
  // with the top bit set on all but the last. A length of 300 leaves 173, written as 173 (45 with
  // the top bit) and then 1, so the bytes are 127, 173, 1. A length of exactly 127 still needs a
  // closing 0 byte.
  out.push_back(static_cast<char>(127));
  length -= 127;
  while (length >= 128) {
    out.push_back(static_cast<char>((length % 128) | 128));
    length /= 128;
  }
  out.push_back(static_cast<char>(length));
}

}  // namespace

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const std::string& payload) {
  std::string out;
  // The length field has 24 bits and counts the payload without the nine header bytes, so a
  // payload must stay below 16 MiB.
  const auto length = static_cast<std::uint32_t>(payload.size());
  out.push_back(static_cast<char>((length >> 16) & 0xff));
  out.push_back(static_cast<char>((length >> 8) & 0xff));
  out.push_back(static_cast<char>(length & 0xff));
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(flags));
  // The top bit of the stream field is reserved and goes out as zero.
  put32(out, stream & 0x7fffffffU);
  return out + payload;
}

std::string settings(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& entries) {
  std::string payload;
  // Six bytes an entry, a 16-bit identifier and a 32-bit value. No entries give an empty payload,
  // which is a valid SETTINGS frame.
  for (const auto& [id, value] : entries) {
    payload.push_back(static_cast<char>(id >> 8));
    payload.push_back(static_cast<char>(id & 0xff));
    put32(payload, value);
  }
  // Settings apply to the whole connection, hence stream 0.
  return frame(kSettings, 0, 0, payload);
}

std::string headers(std::uint32_t stream, const std::vector<std::pair<std::string, std::string>>& fields,
                    bool end_stream) {
  std::string block;
  for (const auto& [name, value] : fields) {
    block.push_back('\0');  // literal without indexing, new name
    put_length(block, name.size());
    block += name;
    put_length(block, value.size());
    block += value;
  }
  constexpr std::size_t kDefaultMaxFrame = 16384;
  // END_STREAM belongs on the HEADERS frame even when the block continues, because CONTINUATION
  // has no such flag.
  const std::uint8_t end = end_stream ? kEndStream : 0;
  if (block.size() <= kDefaultMaxFrame) return frame(kHeaders, kEndHeaders | end, stream, block);
  std::string out = frame(kHeaders, end, stream, block.substr(0, kDefaultMaxFrame));
  for (std::size_t at = kDefaultMaxFrame; at < block.size(); at += kDefaultMaxFrame) {
    // END_HEADERS goes on the final piece alone. A block of 40000 bytes becomes HEADERS with
    // 16384, CONTINUATION with 16384 and CONTINUATION with 7232, the last one flagged.
    const bool last = at + kDefaultMaxFrame >= block.size();
    out += frame(kContinuation, last ? kEndHeaders : 0, stream, block.substr(at, kDefaultMaxFrame));
  }
  return out;
}

std::string first_answer_status(const Frame& headers) {
  nghttp2_hd_inflater* inflater = nullptr;
  // The type is tested first, so no inflater is created for another kind of frame and there is
  // none to free on this return.
  if (headers.type != kHeaders || nghttp2_hd_inflate_new(&inflater) != 0) return "";
  auto input = reinterpret_cast<const std::uint8_t*>(headers.payload.data());
  std::size_t left = headers.payload.size();
  std::string status;
  while (status.empty()) {
    nghttp2_nv field;
    int flags = 0;
    // One call yields at most one field, so the loop advances by the bytes used and calls again.
    // The closing 1 says that this input is the end of the block.
    const ssize_t used = nghttp2_hd_inflate_hd2(inflater, &field, &flags, input, left, 1);
    if (used < 0) break;
    input += used;
    left -= static_cast<std::size_t>(used);
    // The field's bytes belong to the inflater, so the value is copied out before the inflater is
    // deleted.
    if ((flags & NGHTTP2_HD_INFLATE_EMIT) != 0 &&
        std::string_view(reinterpret_cast<const char*>(field.name), field.namelen) == ":status")
      status.assign(reinterpret_cast<const char*>(field.value), field.valuelen);
    // Stops at the end of the block, and also when a call neither consumed nor produced anything,
    // which would otherwise repeat forever.
    if ((flags & NGHTTP2_HD_INFLATE_FINAL) != 0 || (used == 0 && (flags & NGHTTP2_HD_INFLATE_EMIT) == 0)) break;
  }
  nghttp2_hd_inflate_del(inflater);
  return status;
}

std::string data(std::uint32_t stream, const std::string& payload, bool end_stream) {
  return frame(kData, end_stream ? kEndStream : 0, stream, payload);
}

std::string rst_stream(std::uint32_t stream, std::uint32_t code) {
  std::string payload;
  put32(payload, code);
  return frame(kRstStream, 0, stream, payload);
}

std::string window_update(std::uint32_t stream, std::uint32_t increment) {
  std::string payload;
  put32(payload, increment);
  return frame(kWindowUpdate, 0, stream, payload);
}

std::vector<std::pair<std::string, std::string>> request_fields(const std::string& method, const std::string& path) {
  return {{":method", method}, {":scheme", "http"}, {":path", path}, {":authority", "127.0.0.1"},
          {"content-type", "application/json"}};
}

std::uint32_t Frame::error_code() const {
  // A GOAWAY payload starts with the last stream id, four bytes that come before the code. A
  // payload too short to hold a code reads as 0, the same value as kNoError.
  const std::size_t at = type == kGoaway ? 4 : 0;
  if (payload.size() < at + 4) return 0;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(payload[at + i]);
  return value;
}

RawConnection::RawConnection(std::uint16_t port, int receive_buffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  // Set before connecting, because the TCP handshake settles the window scaling from the buffer
  // size.
  if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    // The destructor does not run when a constructor throws, so the socket has been closed by
    // hand.
    throw std::runtime_error("connect failed");
  }
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void RawConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server closed; what it sent is still readable
    sent += static_cast<std::size_t>(n);
  }
}

bool RawConnection::fill(std::size_t wanted, std::chrono::steady_clock::time_point until) {
  char buffer[16 * 1024];
  // Buffered bytes are considered before closed_, so frames that arrived ahead of the close can
  // still be read after it.
  while (input_.size() < wanted) {
    if (closed_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check above decides
    // whether to give up.
    if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    input_.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<Frame> RawConnection::next_frame(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Nothing is removed from input_ until the whole frame is in, so a call that times out halfway
  // loses no bytes and a later call resumes with the same frame.
  if (!fill(9, until)) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(input_[i])); };
  const std::size_t length = (byte(0) << 16) | (byte(1) << 8) | byte(2);
  if (!fill(9 + length, until)) return std::nullopt;
  Frame frame;
  frame.type = static_cast<std::uint8_t>(byte(3));
  frame.flags = static_cast<std::uint8_t>(byte(4));
  frame.stream = ((byte(5) << 24) | (byte(6) << 16) | (byte(7) << 8) | byte(8)) & 0x7fffffffU;
  frame.payload = input_.substr(9, length);
  input_.erase(0, 9 + length);
  return frame;
}

bool RawConnection::wait_for_bytes(std::chrono::milliseconds limit) {
  // The byte stays in input_ for next_frame, and bytes already buffered satisfy the wait at once.
  return fill(1, std::chrono::steady_clock::now() + limit);
}

bool RawConnection::wait_until_closed(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!closed_) {
    if (std::chrono::steady_clock::now() >= until) return false;
    // With bytes left in the buffer fill(1) would return at once without touching the socket, and
    // the close would go unnoticed.
    input_.clear();
    fill(1, until);
  }
  return true;
}

}  // namespace keelgard::testing::h2
