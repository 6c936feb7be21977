#include "http/server/http2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "http/awaitable_outcome.hpp"
#include "http/server/connection_deadline.hpp"
#include "http/server/deadline_policy.hpp"
#include "http/server/http2_stream.hpp"
#include "http/server/request_target.hpp"
#include "http/server/task_failure.hpp"

namespace keelgard::http::server {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;

constexpr std::size_t kMaxWriteBatch = 64 * 1024;
constexpr std::uint32_t kMaxConcurrentStreams = 256;
// A connection whose streams are mostly reset by the client before their
// answers complete is doing nothing but making work: after this many streams
// it is judged, and closed if more than half of them were.
constexpr std::size_t kStreamsBeforeResetJudgement = 100;
// How many reads in a row may hold back the start of complete requests
// because more bytes already wait in the socket (see `receive`).
constexpr int kMaxReadsHoldingStarts = 4;

using h2::kReadAhead;
using h2::OutgoingBatch;
using h2::Signal;
using h2::Stream;

struct Session : std::enable_shared_from_this<Session> {
  Session(tcp::socket s, const Serving& serving, IdleConnection& idle)
      : socket(std::move(s)), serving(serving), limits(serving.limits), idle(idle),
        write_wanted(socket.get_executor()), deadline(socket, limits, limits.header_timeout) {
    idle.watch(socket);
  }
  ~Session() {
    if (ng) nghttp2_session_del(ng);
  }

  tcp::socket socket;
  const Serving& serving;
  const Limits& limits;
  // The connection waits for requests while no stream is open.
  IdleConnection& idle;
  nghttp2_session* ng = nullptr;
  std::map<std::int32_t, std::shared_ptr<Stream>> streams;
  // Streams whose request arrived whole in the bytes being processed: their
  // handlers start only once all those bytes are read, so a stream reset in
  // the same write as its request never starts one.
  std::vector<std::int32_t> arrived;
  int reads_holding_starts = 0;
  Signal write_wanted;
  OutgoingBatch out;
  // Streams whose bytes `out` refers to, and how many: they keep those bytes until written.
  std::vector<std::pair<std::shared_ptr<Stream>, std::size_t>> out_data;
  // The connection's own limits: its idle time with no stream open, and each
  // socket write, which a client that never reads would stall for good.
  ConnectionDeadline deadline;
  bool writing = false;
  bool closed = false;
  bool terminated = false;  // GOAWAY sent: no new handler starts
  bool going_away = false;  // GOAWAY sent for a shutdown: the streams taken finish, then the connection ends
  std::size_t streams_opened = 0;
  std::size_t streams_reset_early = 0;

  void update_connection_phase() {
    if (streams.empty() && !going_away)
      idle.idle();
    else
      idle.busy();
    if (writing) return;
    deadline.enter(streams.empty() ? ClientPhase::head : ClientPhase::none);
  }

  void close() {
    if (closed) return;
    closed = true;
    for (auto& [id, stream] : streams) stream->abandon();
    streams.clear();
    boost::system::error_code ignored;
    socket.close(ignored);
    write_wanted.raise();
  }
};

Stream* find_stream(Session& session, std::int32_t id) {
  auto it = session.streams.find(id);
  return it == session.streams.end() ? nullptr : it->second.get();
}

ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t*, std::size_t length, std::uint32_t* data_flags,
                  nghttp2_data_source* source, void*) {
  auto& stream = *static_cast<Stream*>(source->ptr);
  if (stream.closed) return NGHTTP2_ERR_DEFERRED;  // reset by this side; the RST_STREAM goes out instead
  // The bytes are not copied into `buf`: on_send_data puts them in the write as they lie.
  const std::size_t n = stream.offer(length);
  const auto frame_them = [&](std::uint32_t flags) {
    *data_flags |= NGHTTP2_DATA_FLAG_NO_COPY | flags;
    return static_cast<ssize_t>(n);
  };
  if (stream.queued_bytes > 0) return frame_them(0);
  if (stream.eof) return frame_them(NGHTTP2_DATA_FLAG_EOF);
  // A failed producer's stream is reset (INTERNAL_ERROR) once what it gave is out.
  if (n == 0) return stream.failed ? NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE : NGHTTP2_ERR_DEFERRED;
  return frame_them(0);
}

// Resets a stream from this side and lets go of its handler at once, even if
// the RST_STREAM cannot be written yet.
void reset_stream(Session& session, Stream& stream, std::uint32_t error_code, bool by_own_task = false) {
  if (stream.closed) return;
  nghttp2_submit_rst_stream(session.ng, NGHTTP2_FLAG_NONE, stream.id, error_code);
  stream.abandon(by_own_task);
  session.write_wanted.raise();
}

bool flow_blocked(Session& session, const Stream& stream) {
  return nghttp2_session_get_stream_remote_window_size(session.ng, stream.id) <= 0 ||
         nghttp2_session_get_remote_window_size(session.ng) <= 0;
}

void submit_response(Session& session, Stream& stream, const Response& response, bool has_body) {
  const std::string status = std::to_string(response.status);
  std::vector<nghttp2_nv> nva;
  nva.reserve(response.headers.size() + 1);
  auto add = [&](std::string_view name, std::string_view value) {
    nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                             reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                             value.size(), NGHTTP2_NV_FLAG_NONE});
  };
  add(":status", status);
  for (const auto& header : response.headers) add(header.name, header.value);
  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  provider.read_callback = read_body;
  nghttp2_submit_response(session.ng, stream.id, nva.data(), nva.size(), has_body ? &provider : nullptr);
}

// An answer complete (or about to end) while its request's body still comes,
// to be read by no one. Some clients (curl among them) stop sending at an
// answer that comes before the end of their upload without ending their side
// of the stream, and take a reset of it for a failure, however complete the
// answer: so the rest is taken (and dropped) first, for a short while and a
// small amount at most.
asio::awaitable<void> let_body_finish(Session& session, Stream& stream) {
  stream.body_pipe->discard();
  stream.lingering = true;
  asio::steady_timer limit(session.socket.get_executor(), linger_after_answer(session.limits));
  co_await (stream.body_settled.wait() || limit.async_wait(kNoThrow));
}

// Feeds a streamed body to nghttp2 one chunk at a time, pulling the next chunk
// only once the last one has been framed, so a slow client slows the producer.
asio::awaitable<void> pump_body(std::shared_ptr<Session> session, std::shared_ptr<Stream> stream, BodyStream& body) {
  for (;;) {
    while (stream->queued_bytes >= kReadAhead && !stream->closed) co_await stream->drained.wait();
    if (stream->closed) co_return;
    BodyChunk chunk = co_await body.next();
    if (stream->closed) co_return;
    if (!chunk) {
      // The producer failed: reset, so the client does not take the body as
      // complete. What it gave before goes out first, unless the client's
      // window holds it back: then the reset goes now, not after a stall.
      if (stream->queued_bytes == 0 || flow_blocked(*session, *stream)) {
        reset_stream(*session, *stream, NGHTTP2_INTERNAL_ERROR, /*by_own_task=*/true);
      } else {
        stream->failed = true;
        nghttp2_session_resume_data(session->ng, stream->id);
        session->write_wanted.raise();
      }
      co_return;
    }
    if (chunk->has_value()) {
      if ((*chunk)->empty()) continue;  // nothing to frame
      stream->queue(std::move(**chunk));
    } else {
      if (stream->body_pipe && !stream->complete) {
        co_await let_body_finish(*session, *stream);
        if (stream->closed) co_return;
      }
      stream->eof = true;
    }
    nghttp2_session_resume_data(session->ng, stream->id);
    session->write_wanted.raise();
    if (stream->eof) co_return;
  }
}

asio::awaitable<void> run_stream(std::shared_ptr<Session> session, std::shared_ptr<Stream> stream,
                                 [[maybe_unused]] ServerLoad::Slot handling) {
  if (stream->closed) co_return;  // reset before the task got to run: nothing was asked of anyone
  // Once the handler and its answer are done, nobody takes what is left of a
  // streamed body: the client's further DATA is dropped as it comes.
  struct DropRestOfBody {
    Stream& stream;
    ~DropRestOfBody() {
      if (stream.body_pipe) stream.body_pipe->discard();
    }
  } drop_rest_of_body{*stream};
  Response response;
  if (stream->refusal)
    response = std::move(*stream->refusal);
  else
    response = co_await session->serving.handler(std::move(stream->request));
  if (stream->closed) co_return;
  if (response.stream) {
    submit_response(*session, *stream, response, true);
    session->write_wanted.raise();
    co_await pump_body(session, stream, *response.stream);
    co_return;
  }
  if (stream->body_pipe && !stream->complete) {
    co_await let_body_finish(*session, *stream);
    if (stream->closed) co_return;
  }
  const bool has_body = !response.body.empty();
  if (has_body) stream->queue(std::move(response.body));
  stream->eof = true;
  submit_response(*session, *stream, response, has_body);
  session->write_wanted.raise();
}

void start_stream(Session& session, const std::shared_ptr<Stream>& stream) {
  if (stream->started || stream->closed) return;
  stream->started = true;
  ServerLoad::Slot handling;
  if (!stream->refusal && !stream->traits.exempt_from_handler_limit) {
    handling = session.serving.load.try_start_handler();
    if (!handling) {  // too many requests run already: refused at once, the client may retry
      reset_stream(session, *stream, NGHTTP2_REFUSED_STREAM);
      return;
    }
  }
  stream->deadline.enter(ClientPhase::none);
  auto on_done = [signal = stream->cancel](std::exception_ptr error) { report_task_end(error, "HTTP/2 stream"); };
  asio::co_spawn(session.socket.get_executor(), run_stream(session.shared_from_this(), stream, std::move(handling)),
                 asio::bind_cancellation_slot(stream->cancel->slot(), std::move(on_done)));
}

// Starts the handlers of the streams whose requests arrived whole in the
// bytes just processed and that are still open.
void start_arrived_streams(Session& session) {
  if (session.terminated) session.arrived.clear();
  for (const std::int32_t id : session.arrived) {
    auto it = session.streams.find(id);
    if (it != session.streams.end()) start_stream(session, it->second);
  }
  session.arrived.clear();
}

// A streamed body may hold the stream's whole receive window: the client can
// send no more until the handler takes some.
constexpr std::size_t kStreamedBodyWindow = NGHTTP2_INITIAL_WINDOW_SIZE;

std::optional<std::uint64_t> declared_length(const Headers& headers) {
  const auto value = headers.find("content-length");
  if (!value) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

// The request's head is in and its body will follow: its handler starts now
// and takes the body as it arrives. The stream's window opens only as the
// handler takes bytes, so the client can get no further ahead than the window.
void open_streamed_body(Session& session, Stream& stream) {
  auto pipe = std::make_shared<RequestBodyPipe>(kStreamedBodyWindow, declared_length(stream.request.headers));
  pipe->on_taken([&session, id = stream.id](std::size_t n) {
    Stream* taker = find_stream(session, id);
    if (n == 0 || taker == nullptr || taker->closed) return;
    nghttp2_session_consume_stream(session.ng, id, n);
    // The client may send again: the body's time runs again, afresh.
    if (!taker->complete && !taker->body_pipe->full() && taker->body_deadline.phase() == ClientPhase::none)
      taker->body_deadline.enter(ClientPhase::body);
    session.write_wanted.raise();
  });
  stream.body_pipe = pipe;
  stream.request.body_source = std::move(pipe);
  stream.body_deadline.enter(ClientPhase::body);
  session.arrived.push_back(stream.id);
}

// What a client may still send of a body nobody reads while its complete
// answer waits (see let_body_finish).
constexpr std::size_t kLingerBytes = 1024 * 1024;

void receive_streamed_body(Stream& stream, std::string_view bytes) {
  if (stream.lingering) {
    stream.dropped_while_lingering += bytes.size();
    if (stream.dropped_while_lingering > kLingerBytes) stream.body_settled.raise();
  }
  stream.body_pipe->push(bytes);
  // Waiting on the handler now, not on the client.
  if (stream.body_pipe->full()) stream.body_deadline.enter(ClientPhase::none);
}

int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  auto& session = *static_cast<Session*>(user_data);
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  session.streams[frame->hd.stream_id] =
      std::make_shared<Stream>(frame->hd.stream_id, session.socket.get_executor(), session.limits);
  ++session.streams_opened;
  return 0;
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_len,
              const std::uint8_t* value, std::size_t value_len, std::uint8_t, void* user_data) {
  auto& session = *static_cast<Session*>(user_data);
  Stream* stream = find_stream(session, frame->hd.stream_id);
  if (!stream || stream->refusal) return 0;  // a refused head keeps nothing more
  const std::string_view n(reinterpret_cast<const char*>(name), name_len);
  const std::string_view v(reinterpret_cast<const char*>(value), value_len);
  stream->header_bytes += name_len + value_len + 32;
  if (!n.starts_with(':')) ++stream->header_count;
  if (stream->header_bytes > session.limits.header_limit || stream->header_count > session.limits.header_count_limit) {
    stream->refusal = head_too_large_response();
    stream->request.headers = {};
    return 0;
  }
  if (n == ":method") {
    stream->request.method = v;
  } else if (n == ":path") {
    auto target = normalize_target(v);
    if (!target) {
      stream->refusal = bad_target_response(target.error());
      return 0;
    }
    stream->request.target = target->path + target->query;
    stream->request.path = std::move(target->path);
  } else if (n == ":authority") {
    stream->request.headers.add("host", v);
  } else if (!n.starts_with(':')) {
    stream->request.headers.add(n, v);
  }
  return 0;
}

int on_data_chunk(nghttp2_session* ng, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data, std::size_t len,
                  void* user_data) {
  auto& session = *static_cast<Session*>(user_data);
  Stream* stream = find_stream(session, stream_id);
  if (stream && stream->body_pipe) {
    // The connection's window opens at once, so one slow body never holds
    // up the others; the stream's opens as its handler takes the bytes.
    nghttp2_session_consume_connection(ng, len);
    receive_streamed_body(*stream, std::string_view(reinterpret_cast<const char*>(data), len));
    return 0;
  }
  // A body read whole is held (or dropped) here at once: its windows open at once.
  nghttp2_session_consume(ng, stream_id, len);
  if (!stream || stream->request.body_too_large) return 0;
  if (stream->request.body.size() + len > session.limits.body_limit) {
    stream->request.body_too_large = true;  // the rest is discarded; the handler refuses the request
    stream->request.body.clear();
    stream->request.body.shrink_to_fit();
    return 0;
  }
  stream->request.body.append(reinterpret_cast<const char*>(data), len);
  return 0;
}

// The client reset a stream whose answer was not complete (a finished stream
// is no longer in the map). Mostly such streams make a reset flood: end it.
void note_early_reset(Session& session) {
  ++session.streams_reset_early;
  if (session.streams_opened >= kStreamsBeforeResetJudgement &&
      session.streams_reset_early * 2 > session.streams_opened) {
    nghttp2_session_terminate_session(session.ng, NGHTTP2_ENHANCE_YOUR_CALM);
    session.terminated = true;
  }
}

int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  auto& session = *static_cast<Session*>(user_data);
  if (frame->hd.type == NGHTTP2_RST_STREAM) {
    if (session.streams.contains(frame->hd.stream_id)) note_early_reset(session);
    return 0;
  }
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  auto it = session.streams.find(frame->hd.stream_id);
  if (it == session.streams.end()) return 0;
  Stream& stream = *it->second;
  const bool request_head = frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
  if (request_head && !stream.refusal)
    stream.traits = session.serving.route_traits(stream.request.method, stream.request.path);
  if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
    if (request_head && !stream.body_pipe && !stream.refusal && stream.traits.streams_body)
      open_streamed_body(session, stream);
    return 0;
  }
  if (stream.complete) return 0;
  stream.complete = true;
  if (stream.body_pipe) {
    stream.body_pipe->finish();
    stream.body_deadline.enter(ClientPhase::none);
    stream.body_settled.raise();
  } else {
    session.arrived.push_back(frame->hd.stream_id);
  }
  return 0;
}

int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data) {
  auto& session = *static_cast<Session*>(user_data);
  auto it = session.streams.find(stream_id);
  if (it == session.streams.end()) return 0;
  auto stream = it->second;
  session.streams.erase(it);
  stream->abandon();
  return 0;
}

int on_send_data(nghttp2_session*, nghttp2_frame*, const std::uint8_t* frame_head, std::size_t length,
                 nghttp2_data_source* source, void* user_data) {
  auto& session = *static_cast<Session*>(user_data);
  auto& stream = *static_cast<Stream*>(source->ptr);
  constexpr std::size_t kFrameHeadSize = 9;  // never padded: no padding callback is set
  session.out.add_copy(frame_head, kFrameHeadSize);
  stream.frame_into(session.out, length);
  session.out_data.emplace_back(stream.shared_from_this(), length);
  // A full batch goes out before nghttp2 frames more.
  return session.out.size() >= kMaxWriteBatch ? NGHTTP2_ERR_PAUSE : 0;
}

// An answer complete while its request's body still comes, to be read by no
// one: once its last frame is out, the client is asked to stop sending,
// without error.
int on_frame_send(nghttp2_session* ng, const nghttp2_frame* frame, void* user_data) {
  auto& session = *static_cast<Session*>(user_data);
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
  const Stream* stream = find_stream(session, frame->hd.stream_id);
  if (stream && stream->body_pipe && !stream->complete)
    nghttp2_submit_rst_stream(ng, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_NO_ERROR);
  return 0;
}

nghttp2_session_callbacks* make_callbacks() {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
  nghttp2_session_callbacks_set_send_data_callback(callbacks, on_send_data);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
  return callbacks;
}

asio::awaitable<void> write_loop(std::shared_ptr<Session> session) {
  OutgoingBatch& batch = session->out;
  while (!session->closed) {
    batch.clear();
    session->out_data.clear();
    while (batch.size() < kMaxWriteBatch) {
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session->ng, &data);  // DATA payloads arrive through on_send_data
      if (n < 0) co_return;
      if (n == 0) break;
      batch.add_copy(data, static_cast<std::size_t>(n));
    }
    if (batch.size() > 0) {
      session->writing = true;
      session->deadline.enter(ClientPhase::write);
      auto [ec, written] = co_await asio::async_write(session->socket, batch.buffers(), kNoThrow);
      session->writing = false;
      if (ec) co_return;
      for (const auto& [stream, length] : session->out_data) stream->written(length);
      session->update_connection_phase();
      continue;
    }
    if (!nghttp2_session_want_read(session->ng) && !nghttp2_session_want_write(session->ng)) co_return;
    co_await session->write_wanted.wait();
  }
}

// Feeds what the client sent to nghttp2, then starts the handlers of the
// requests it completed. False when the connection cannot go on.
bool receive(Session& session, const char* data, std::size_t size) {
  const auto consumed = nghttp2_session_mem_recv(session.ng, reinterpret_cast<const std::uint8_t*>(data), size);
  if (consumed < 0) return false;
  // A client that resets a stream right after sending its request has both on
  // the wire: while more bytes wait in the socket, read them before starting
  // handlers, so a reset there costs nothing. A few reads at most, so a
  // client that keeps sending cannot hold its own requests back.
  boost::system::error_code ec;
  const bool more_waiting = !session.arrived.empty() && session.socket.available(ec) > 0 && !ec;
  if (more_waiting && session.reads_holding_starts < kMaxReadsHoldingStarts) {
    ++session.reads_holding_starts;
  } else {
    session.reads_holding_starts = 0;
    start_arrived_streams(session);
  }
  // An idle connection must send its next request within the head time limit.
  session.update_connection_phase();
  session.write_wanted.raise();
  return true;
}

asio::awaitable<void> read_loop(std::shared_ptr<Session> session) {
  std::array<char, 16 * 1024> buffer;
  while (!session->closed) {
    auto [ec, n] = co_await session->socket.async_read_some(asio::buffer(buffer), kNoThrow);
    if (ec) co_return;
    if (!receive(*session, buffer.data(), n)) {
      session->write_wanted.raise();
      co_return;
    }
    if (!nghttp2_session_want_read(session->ng) && !nghttp2_session_want_write(session->ng)) co_return;
  }
}

// Resets the streams whose client has let their phase (request body, or
// taking the answer) run past its limit.
asio::awaitable<void> sweep_streams(std::shared_ptr<Session> session) {
  asio::steady_timer tick(session->socket.get_executor());
  const auto every = deadline_granularity(session->limits);
  std::vector<std::shared_ptr<Stream>> expired;
  while (!session->closed) {
    tick.expires_after(every);
    if (auto [ec] = co_await tick.async_wait(kNoThrow); ec) co_return;
    const auto now = PhaseDeadline::Clock::now();
    for (const auto& [id, stream] : session->streams)
      if (!stream->closed && (stream->deadline.expired(now) || stream->body_deadline.expired(now)))
        expired.push_back(stream);
    for (const auto& stream : expired) reset_stream(*session, *stream, NGHTTP2_CANCEL);
    expired.clear();
  }
}

// Takes no stream beyond those the client has opened so far; the connection
// ends once they are answered (nghttp2 then wants neither to read nor write).
// Meanwhile it is no idle connection to be closed: its GOAWAY must go out.
void go_away(Session& session) {
  if (session.closed || session.terminated || session.going_away) return;
  session.going_away = true;
  session.idle.busy();
  nghttp2_submit_goaway(session.ng, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session.ng),
                        NGHTTP2_NO_ERROR, nullptr, 0);
  session.write_wanted.raise();
}

}  // namespace

asio::awaitable<void> serve_http2(tcp::socket socket, boost::beast::flat_buffer already_read, const Serving& serving,
                                  IdleConnection& idle) {
  auto session = std::make_shared<Session>(std::move(socket), serving, idle);
  nghttp2_session_callbacks* callbacks = make_callbacks();
  // Windows open as received bytes are consumed (see on_data_chunk), which
  // lets a streamed body hold its client back.
  nghttp2_option* options = nullptr;
  if (nghttp2_option_new(&options) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    co_return;
  }
  nghttp2_option_set_no_auto_window_update(options, 1);
  const int rv = nghttp2_session_server_new2(&session->ng, callbacks, session.get(), options);
  nghttp2_option_del(options);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) co_return;

  const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams}};
  nghttp2_submit_settings(session->ng, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  if (!receive(*session, static_cast<const char*>(already_read.data().data()), already_read.size())) co_return;
  DrainNotice::Watch send_goaway(serving.drain, [&session = *session] { go_away(session); });

  co_await (read_loop(session) || write_loop(session) || sweep_streams(session) || session->deadline.enforce());
  session->close();
}

}  // namespace keelgard::http::server
