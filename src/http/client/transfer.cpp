#include "http/client/transfer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "http/client/curl_failure.hpp"
#include "http/client/forward_options.hpp"
#include "log/log.hpp"

namespace keelgard::http {
namespace {

using log::Target;

// Small writes are appended to the last queued piece up to this size, so a
// trickle of tiny reads does not become a long queue of tiny strings.
constexpr std::size_t kCoalesceLimit = 16 * 1024;

}  // namespace

std::expected<std::unique_ptr<Transfer>, ClientError> Transfer::start(std::shared_ptr<CurlMulti> multi,
                                                                      const ClientSettings& settings, std::string url,
                                                                      const Headers& headers, std::string body) {
  if (auto error = multi->setup_cache().check_url(url)) return std::unexpected(std::move(*error));
  return attach(std::make_unique<Transfer>(std::move(multi), settings, std::move(url), std::move(body)), settings,
                headers);
}

std::expected<std::unique_ptr<Transfer>, ClientError> Transfer::start_forward(std::shared_ptr<CurlMulti> multi,
                                                                              const ClientSettings& settings,
                                                                              std::string method, std::string url,
                                                                              const Headers& headers,
                                                                              std::shared_ptr<BodySource> upload) {
  if (auto error = multi->setup_cache().check_url(url)) return std::unexpected(std::move(*error));
  auto transfer = std::make_unique<Transfer>(std::move(multi), settings, std::move(url), std::string());
  transfer->forwarding_ = true;
  transfer->method_ = std::move(method);
  transfer->upload_ = std::move(upload);
  return attach(std::move(transfer), settings, headers);
}

std::expected<std::unique_ptr<Transfer>, ClientError> Transfer::attach(std::unique_ptr<Transfer> transfer,
                                                                       const ClientSettings& settings,
                                                                       const Headers& headers) {
  if (auto error = transfer->configure(settings, headers)) return std::unexpected(std::move(*error));
  transfer->max_whole_body_ = settings.max_whole_body;
  if (const CURLMcode code = transfer->multi_->add(transfer->easy_); code != CURLM_OK)
    return std::unexpected(ClientError{ClientErrorKind::builder, "builder error", {curl_multi_strerror(code)}});
  transfer->attached_ = true;
  return transfer;
}

Transfer::Transfer(std::shared_ptr<CurlMulti> multi, const ClientSettings& settings, std::string url,
                   std::string body)
    : multi_(std::move(multi)), easy_(multi_->take_easy()), url_(std::move(url)), body_(std::move(body)),
      head_(HeadLimits{settings.max_header_bytes, settings.max_header_count}), wake_(multi_->executor()) {}

Transfer::~Transfer() {
  if (upload_) upload_->on_readable({});
  if (attached_) multi_->remove(easy_);
  multi_->give_back_easy(easy_);
}

std::optional<ClientError> Transfer::configure(const ClientSettings& settings, const Headers& headers) {
  if (!easy_) return ClientError{ClientErrorKind::builder, "builder error", {"cannot create a curl handle"}};
  auto list = multi_->setup_cache().header_list(headers);
  if (!list) return std::move(list.error());
  header_list_ = std::move(*list);

  CURL* easy = easy_;
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
  set(CURLOPT_URL, url_.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  if (forwarding_) {
    ok = ok && configure_upload();
  } else {
    set(CURLOPT_POSTFIELDS, body_.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
  }
  set(CURLOPT_HTTPHEADER, header_list_.get());
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
  const auto idle_seconds = std::chrono::ceil<std::chrono::seconds>(settings.idle_connection_lifetime);
  set(CURLOPT_MAXAGE_CONN, static_cast<long>(idle_seconds.count()));
  const bool keepalive = settings.tcp_keepalive.count() > 0;
  set(CURLOPT_TCP_KEEPALIVE, keepalive ? 1L : 0L);
  if (keepalive) {
    set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings.tcp_keepalive.count()));
    set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(settings.tcp_keepalive.count()));
  }
  set(CURLOPT_ERRORBUFFER, error_buffer_);
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_PRIVATE, static_cast<void*>(static_cast<TransferSink*>(this)));
  if (!ok) return ClientError{ClientErrorKind::builder, "builder error", {"curl refused a transfer option"}};
  return std::nullopt;
}

bool Transfer::configure_upload() {
  if (!set_forward_options(easy_, method_, upload_.get())) return false;
  if (!upload_) return true;
  return curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &Transfer::on_read) == CURLE_OK &&
         curl_easy_setopt(easy_, CURLOPT_READDATA, this) == CURLE_OK;
}

std::size_t Transfer::on_read(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->supply_upload(data, size * count);
}

std::size_t Transfer::supply_upload(char* data, std::size_t size) {
  const BodySource::Read read = upload_->read(std::span<char>(data, size));
  switch (read.state) {
    case BodySource::State::data: return read.size;
    case BodySource::State::end: return 0;
    case BodySource::State::failed: upload_failed_ = true; return CURL_READFUNC_ABORT;
    case BodySource::State::waiting: break;
  }
  upload_paused_ = true;
  // Resumed from the event loop, never from inside whoever produces the bytes.
  upload_->on_readable([this, alive = std::weak_ptr<bool>(alive_), executor = multi_->executor()] {
    boost::asio::post(executor, [this, alive] {
      if (alive.lock()) resume_upload();
    });
  });
  return CURL_READFUNC_PAUSE;
}

void Transfer::resume_upload() {
  if (!upload_paused_ || !attached_) return;
  upload_paused_ = false;
  // The receiving side stays as it is: paused while the reader is behind.
  if (const CURLcode code = curl_easy_pause(easy_, paused_ ? CURLPAUSE_RECV : CURLPAUSE_CONT); code != CURLE_OK)
    KG_WARN(Target::http, "cannot resume upload: {}", curl_easy_strerror(code));
}

boost::asio::awaitable<bool> Transfer::wait_for_progress() {
  namespace asio = boost::asio;
  wake_.expires_at(asio::steady_timer::time_point::max());
  try {
    // Both a notification and a cancellation end the wait with
    // operation_aborted; the coroutine's cancellation state tells them apart.
    (void)co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
  } catch (const boost::system::system_error&) {
    co_return false;  // the coroutine had been cancelled before it got here
  }
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() == asio::cancellation_type::none;
}

void Transfer::notify() { wake_.cancel(); }

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->accept_head_line(std::string_view(data, size * count));
}

// A refused head ends the transfer here: a short count makes curl abort it
// and close its connection, so neither an endless head nor its socket is
// held, and the waiter learns of it at once.
std::size_t Transfer::accept_head_line(std::string_view line) {
  if (head_.feed(line)) {
    if (head_.dropped_fields() > 0) warn_dropped_fields(url_, head_);  // the fields never reach anyone
    notify();
    return line.size();
  }
  if (!head_.refusal() || failure_) return line.size();
  failure_ = refused_answer(url_, *head_.refusal());
  return 0;
}

std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->accept_body(data, size * count);
}

std::size_t Transfer::accept_body(const char* data, std::size_t size) {
  if (gather_whole_) {
    if (refuse_oversized_body(size)) return 0;  // curl ends the transfer with a write error
    whole_body_.append(data, size);
    return size;
  }
  if (buffered_bytes_ >= kBodyBufferLimit) {
    // curl keeps this piece and offers it again after curl_easy_pause.
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (!queue_.empty() && queue_.back().size() + size <= kCoalesceLimit)
    queue_.back().append(data, size);
  else
    queue_.emplace_back(data, size);
  buffered_bytes_ += size;
  notify();
  return size;
}

std::optional<std::string> Transfer::take_chunk() {
  if (queue_.empty()) return std::nullopt;
  std::string chunk = std::move(queue_.front());
  queue_.pop_front();
  buffered_bytes_ -= chunk.size();
  resume_if_room();
  return chunk;
}

void Transfer::gather_whole_body() {
  gather_whole_ = true;
  if (refuse_oversized_body(buffered_bytes_)) {
    finished_ = true;  // nothing more will be read; dropping the transfer closes its connection
  } else {
    for (auto& piece : queue_) whole_body_ += piece;
  }
  queue_.clear();
  buffered_bytes_ = 0;
  if (!finished_) resume_if_room();
}

// A whole body past the limit is given up before it is held: the transfer
// fails as a body error, and the memory it had is freed.
bool Transfer::refuse_oversized_body(std::size_t adding) {
  if (max_whole_body_ == 0 || whole_body_.size() + adding <= max_whole_body_) return false;
  if (!failure_) failure_ = oversized_body(url_, max_whole_body_);
  std::string().swap(whole_body_);
  return true;
}

void Transfer::resume_if_room() {
  if (!paused_ || !attached_ || (!gather_whole_ && buffered_bytes_ >= kBodyBufferLimit)) return;
  paused_ = false;
  // May call on_write from inside itself with the piece curl held back, and
  // that call may pause again; nothing of ours is borrowed across it.
  if (const CURLcode code = curl_easy_pause(easy_, upload_paused_ ? CURLPAUSE_SEND : CURLPAUSE_CONT); code != CURLE_OK)
    KG_WARN(Target::http, "cannot resume transfer: {}", curl_easy_strerror(code));
}

void Transfer::on_done(CURLcode result) {
  multi_->remove(easy_);
  attached_ = false;
  finished_ = true;
  if (failure_) {
    // Already failed on our side (a refused head, a body over the limit); curl's own code only echoes that.
  } else if (upload_failed_) {
    failure_ = broken_upload(url_);
  } else if (result != CURLE_OK) {
    const auto phase = head_.complete() ? TransferPhase::reading_body : TransferPhase::awaiting_head;
    failure_ = curl_failure(result, phase, url_, error_buffer_);
    KG_DEBUG(Target::http, "transfer failed: {}", error_chain(*failure_));
  } else if (!head_.complete()) {
    failure_ = incomplete_head(url_);
  }
  notify();
}

}  // namespace keelgard::http
