#pragma once
// The parts of an HTTP/2 connection that carry one stream's answer: the
// queue of its body (framed without copying, kept until written), its time
// limit, its handler's cancellation, and the batch one socket write sends.
// Used by the session on its one thread only.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/message.hpp"
#include "http/server/deadline_policy.hpp"
#include "http/server/request_body_pipe.hpp"
#include "http/server/wake_signal.hpp"

namespace keelgard::http::server::h2 {

namespace asio = boost::asio;

// A streamed answer is pulled ahead of the client by at most this much, so a
// failing producer is noticed (and the stream reset) even while the client
// does not read, and a slow client still slows the producer.
constexpr std::size_t kReadAhead = 64 * 1024;

using server::Signal;

// The bytes of one socket write: frames nghttp2 serialised (copied, they are
// small) and, in between, DATA payloads referenced where they lie in their
// streams' queues, which keep them until the write is done.
class OutgoingBatch {
 public:
  void add_copy(const std::uint8_t* data, std::size_t size) {
    if (segments_.empty() || !segments_.back().copied) segments_.push_back({true, frames_.size(), nullptr, 0});
    segments_.back().size += size;
    frames_.append(reinterpret_cast<const char*>(data), size);
    size_ += size;
  }
  void add_view(const char* data, std::size_t size) {
    segments_.push_back({false, 0, data, size});
    size_ += size;
  }
  std::size_t size() const { return size_; }
  // Valid until the next change.
  const std::vector<asio::const_buffer>& buffers() {
    buffers_.clear();
    for (const auto& segment : segments_)
      buffers_.emplace_back(segment.copied ? frames_.data() + segment.offset : segment.data, segment.size);
    return buffers_;
  }
  void clear() {
    frames_.clear();
    segments_.clear();
    size_ = 0;
  }

 private:
  struct Segment {
    bool copied;
    std::size_t offset;  // into frames_, when copied
    const char* data;    // otherwise
    std::size_t size;
  };
  std::string frames_;
  std::vector<Segment> segments_;
  std::vector<asio::const_buffer> buffers_;
  std::size_t size_ = 0;
};

struct Stream : std::enable_shared_from_this<Stream> {
  Stream(std::int32_t stream_id, const asio::any_io_executor& executor, const Limits& limits)
      : id(stream_id), deadline(limits), body_deadline(limits), body_settled(executor), drained(executor) {
    deadline.enter(ClientPhase::body);  // the request must arrive whole within the body limit
  }

  std::int32_t id;
  Request request;
  std::size_t header_bytes = 0;
  std::size_t header_count = 0;
  // The answer of a request refused at its head (too large, a bad target):
  // given in place of its handler's.
  std::optional<Response> refusal;
  RouteTraits traits;
  bool closed = false;   // reset or finished: its handler, if any, is cancelled
  bool complete = false; // the whole request has arrived
  bool started = false;  // its handler task runs
  PhaseDeadline deadline;
  // Set when the handler takes the body as it arrives: the DATA not yet taken,
  // and the client's time to send the rest (paused while the pipe is full).
  std::shared_ptr<RequestBodyPipe> body_pipe;
  PhaseDeadline body_deadline;
  // A complete answer waits for the rest of the body (dropped as it comes),
  // for a short while: raised when the body ends, when the client has sent
  // more than it may in that while, or when the stream closes.
  bool lingering = false;
  std::size_t dropped_while_lingering = 0;
  Signal body_settled;
  // Shared with the task's completion handler: the task's frame clears its
  // slot on the way out, so the signal must outlive the stream object.
  std::shared_ptr<asio::cancellation_signal> cancel = std::make_shared<asio::cancellation_signal>();

  // Response body not yet written to the socket. Of it, `queued_bytes` (at
  // most kReadAhead plus one chunk) wait to be framed; the framing goes on
  // at piece `frame_piece`, byte `frame_offset`; `written_offset` bytes of
  // the first piece are written already.
  std::deque<std::string> queued;
  std::size_t queued_bytes = 0;
  std::size_t frame_piece = 0;
  std::size_t frame_offset = 0;
  std::size_t written_offset = 0;
  bool eof = false;
  bool failed = false;  // the producer failed: reset once the queued bytes are out
  Signal drained;       // the queue fell below kReadAhead, or the stream closed

  void queue(std::string piece) {
    queued_bytes += piece.size();
    queued.push_back(std::move(piece));
    // Bytes now wait on the client, and only its reading moves them on.
    if (deadline.phase() != ClientPhase::write) deadline.enter(ClientPhase::write);
  }

  // Up to `length` bytes for the next DATA frame: how many nghttp2 may frame.
  std::size_t offer(std::size_t length) {
    const std::size_t before = queued_bytes;
    const std::size_t n = std::min(length, queued_bytes);
    queued_bytes -= n;
    if (n > 0) deadline.progressed();
    if (queued_bytes == 0) deadline.enter(ClientPhase::none);  // waiting on the producer, not the client
    if (before >= kReadAhead && queued_bytes < kReadAhead) drained.raise();
    return n;
  }

  // Adds the next `length` offered bytes to `out` where they lie.
  void frame_into(OutgoingBatch& out, std::size_t length) {
    while (length > 0) {
      const std::string& piece = queued[frame_piece];
      const std::size_t n = std::min(length, piece.size() - frame_offset);
      out.add_view(piece.data() + frame_offset, n);
      length -= n;
      frame_offset += n;
      if (frame_offset == piece.size()) {
        ++frame_piece;
        frame_offset = 0;
      }
    }
  }

  // The socket took `length` framed bytes: their pieces can go.
  void written(std::size_t length) {
    while (length > 0) {
      const std::size_t n = std::min(length, queued.front().size() - written_offset);
      length -= n;
      written_offset += n;
      if (written_offset == queued.front().size()) {
        queued.pop_front();
        written_offset = 0;
        --frame_piece;
      }
    }
  }

  // Ends the stream for this side: its pump is let go and its handler task
  // cancelled, unless the task is the caller. A task that cancels itself is
  // stopped at its next suspension, even the one that hands its end over.
  void abandon(bool by_own_task = false) {
    if (closed) return;
    closed = true;
    deadline.enter(ClientPhase::none);
    body_deadline.enter(ClientPhase::none);
    if (body_pipe) body_pipe->fail();  // a body still arriving never will
    if (!by_own_task) cancel->emit(asio::cancellation_type::terminal);
    drained.raise();
    body_settled.raise();
  }
};


}  // namespace keelgard::http::server::h2
