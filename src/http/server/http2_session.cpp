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
#include <cstring>
#include <map>
#include <memory>

#include "http/server/task_failure.hpp"

namespace keelgard::http::server {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMaxWriteBatch = 64 * 1024;
constexpr std::uint32_t kMaxConcurrentStreams = 256;

// A wake-up flag that one coroutine waits on and others raise; single thread.
class Signal {
 public:
  explicit Signal(const asio::any_io_executor& executor) : timer_(executor, asio::steady_timer::time_point::max()) {}
  void raise() {
    raised_ = true;
    timer_.cancel();
  }
  asio::awaitable<void> wait() {
    if (!raised_) co_await timer_.async_wait(kNoThrow);
    raised_ = false;
    timer_.expires_at(asio::steady_timer::time_point::max());
  }

 private:
  asio::steady_timer timer_;
  bool raised_ = false;
};

struct Stream {
  explicit Stream(std::int32_t stream_id, const asio::any_io_executor& executor) : id(stream_id), drained(executor) {}

  std::int32_t id;
  Request request;
  std::size_t header_bytes = 0;
  bool closed = false;   // reset or finished: nghttp2 no longer knows the stream
  bool started = false;  // its handler task runs
  // Shared with the task's completion handler: the task's frame clears its
  // slot on the way out, so the signal must outlive the stream object.
  std::shared_ptr<asio::cancellation_signal> cancel = std::make_shared<asio::cancellation_signal>();

  // Response body waiting to be framed; the producer refills it only once the
  // previous piece is fully handed to nghttp2.
  std::string pending;
  std::size_t offset = 0;
  bool eof = false;
  Signal drained;
};

struct Session : std::enable_shared_from_this<Session> {
  Session(tcp::socket s, const Handler& h, const Limits& l)
      : socket(std::move(s)), handler(h), limits(l), write_wanted(socket.get_executor()) {}
  ~Session() {
    if (ng) nghttp2_session_del(ng);
  }

  tcp::socket socket;
  const Handler& handler;
  const Limits& limits;
  nghttp2_session* ng = nullptr;
  std::map<std::int32_t, std::shared_ptr<Stream>> streams;
  Signal write_wanted;
  bool closed = false;

  void close() {
    if (closed) return;
    closed = true;
    for (auto& [id, stream] : streams) {
      stream->closed = true;
      stream->cancel->emit(asio::cancellation_type::terminal);
      stream->drained.raise();
    }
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

ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length, std::uint32_t* data_flags,
                  nghttp2_data_source* source, void*) {
  auto& stream = *static_cast<Stream*>(source->ptr);
  const std::size_t n = std::min(length, stream.pending.size() - stream.offset);
  std::memcpy(buf, stream.pending.data() + stream.offset, n);
  stream.offset += n;
  if (stream.offset < stream.pending.size()) return static_cast<ssize_t>(n);
  stream.pending.clear();
  stream.offset = 0;
  if (stream.eof) {
    *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
  stream.drained.raise();
  return n == 0 ? static_cast<ssize_t>(NGHTTP2_ERR_DEFERRED) : static_cast<ssize_t>(n);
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

// Feeds a streamed body to nghttp2 one chunk at a time, pulling the next chunk
// only once the last one has been framed, so a slow client slows the producer.
asio::awaitable<void> pump_body(std::shared_ptr<Session> session, std::shared_ptr<Stream> stream, BodyStream& body) {
  for (;;) {
    while (!stream->pending.empty() && !stream->closed) co_await stream->drained.wait();
    if (stream->closed) co_return;
    BodyChunk chunk = co_await body.next();
    if (stream->closed) co_return;
    if (!chunk) {  // the producer failed: reset, so the client does not take the body as complete
      nghttp2_submit_rst_stream(session->ng, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_INTERNAL_ERROR);
      session->write_wanted.raise();
      co_return;
    }
    if (chunk->has_value()) stream->pending = std::move(**chunk);
    else stream->eof = true;
    nghttp2_session_resume_data(session->ng, stream->id);
    session->write_wanted.raise();
    if (stream->eof) co_return;
  }
}

asio::awaitable<void> run_stream(std::shared_ptr<Session> session, std::shared_ptr<Stream> stream) {
  Response response = co_await session->handler(std::move(stream->request));
  if (stream->closed) co_return;
  if (response.stream) {
    submit_response(*session, *stream, response, true);
    session->write_wanted.raise();
    co_await pump_body(session, stream, *response.stream);
    co_return;
  }
  stream->pending = std::move(response.body);
  stream->eof = true;
  const bool has_body = !stream->pending.empty();
  submit_response(*session, *stream, response, has_body);
  session->write_wanted.raise();
}

void start_stream(Session& session, const std::shared_ptr<Stream>& stream) {
  if (stream->started) return;
  stream->started = true;
  auto on_done = [signal = stream->cancel](std::exception_ptr error) { report_task_end(error, "HTTP/2 stream"); };
  asio::co_spawn(session.socket.get_executor(), run_stream(session.shared_from_this(), stream),
                 asio::bind_cancellation_slot(stream->cancel->slot(), std::move(on_done)));
}

int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  auto& session = *static_cast<Session*>(user_data);
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  session.streams[frame->hd.stream_id] = std::make_shared<Stream>(frame->hd.stream_id, session.socket.get_executor());
  return 0;
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_len,
              const std::uint8_t* value, std::size_t value_len, std::uint8_t, void* user_data) {
  auto& session = *static_cast<Session*>(user_data);
  Stream* stream = find_stream(session, frame->hd.stream_id);
  if (!stream) return 0;
  stream->header_bytes += name_len + value_len + 32;
  if (stream->header_bytes > session.limits.header_limit) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  const std::string_view n(reinterpret_cast<const char*>(name), name_len);
  const std::string_view v(reinterpret_cast<const char*>(value), value_len);
  if (n == ":method") {
    stream->request.method = v;
  } else if (n == ":path") {
    stream->request.target = v;
    stream->request.path = stream->request.target.substr(0, stream->request.target.find('?'));
  } else if (n == ":authority") {
    stream->request.headers.add("host", v);
  } else if (!n.starts_with(':')) {
    stream->request.headers.add(n, v);
  }
  return 0;
}

int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data, std::size_t len,
                  void* user_data) {
  auto& session = *static_cast<Session*>(user_data);
  Stream* stream = find_stream(session, stream_id);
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

int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  auto& session = *static_cast<Session*>(user_data);
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
  auto it = session.streams.find(frame->hd.stream_id);
  if (it != session.streams.end()) start_stream(session, it->second);
  return 0;
}

int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data) {
  auto& session = *static_cast<Session*>(user_data);
  auto it = session.streams.find(stream_id);
  if (it == session.streams.end()) return 0;
  auto stream = it->second;
  session.streams.erase(it);
  stream->closed = true;
  stream->cancel->emit(asio::cancellation_type::terminal);
  stream->drained.raise();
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
  return callbacks;
}

asio::awaitable<void> write_loop(std::shared_ptr<Session> session) {
  std::string batch;
  while (!session->closed) {
    batch.clear();
    while (batch.size() < kMaxWriteBatch) {
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session->ng, &data);
      if (n < 0) co_return;
      if (n == 0) break;
      batch.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (!batch.empty()) {
      auto [ec, written] = co_await asio::async_write(session->socket, asio::buffer(batch), kNoThrow);
      if (ec) co_return;
      continue;
    }
    if (!nghttp2_session_want_read(session->ng) && !nghttp2_session_want_write(session->ng)) co_return;
    co_await session->write_wanted.wait();
  }
}

asio::awaitable<void> read_loop(std::shared_ptr<Session> session) {
  std::array<char, 16 * 1024> buffer;
  asio::steady_timer idle(session->socket.get_executor());
  while (!session->closed) {
    std::size_t n = 0;
    if (session->streams.empty()) {
      // An idle connection must send its next request within the head time limit.
      idle.expires_after(session->limits.header_timeout);
      auto result = co_await (session->socket.async_read_some(asio::buffer(buffer), kNoThrow) ||
                              idle.async_wait(kNoThrow));
      if (result.index() == 1) co_return;
      auto [ec, count] = std::get<0>(result);
      if (ec) co_return;
      n = count;
    } else {
      auto [ec, count] = co_await session->socket.async_read_some(asio::buffer(buffer), kNoThrow);
      if (ec) co_return;
      n = count;
    }
    const auto consumed =
        nghttp2_session_mem_recv(session->ng, reinterpret_cast<const std::uint8_t*>(buffer.data()), n);
    session->write_wanted.raise();
    if (consumed < 0) co_return;
    if (!nghttp2_session_want_read(session->ng) && !nghttp2_session_want_write(session->ng)) co_return;
  }
}

}  // namespace

asio::awaitable<void> serve_http2(tcp::socket socket, std::string_view already_read, const Handler& handler,
                                  const Limits& limits) {
  auto session = std::make_shared<Session>(std::move(socket), handler, limits);
  nghttp2_session_callbacks* callbacks = make_callbacks();
  const int rv = nghttp2_session_server_new(&session->ng, callbacks, session.get());
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) co_return;

  const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams}};
  nghttp2_submit_settings(session->ng, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  if (nghttp2_session_mem_recv(session->ng, reinterpret_cast<const std::uint8_t*>(already_read.data()),
                               already_read.size()) < 0)
    co_return;

  co_await (read_loop(session) || write_loop(session));
  session->close();
}

}  // namespace keelgard::http::server
