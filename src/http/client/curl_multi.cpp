#include "http/client/curl_multi.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include "log/log.hpp"

namespace keelgard::http {

using log::Target;

namespace {

constexpr long kMaxPooledConnections = 128;
// Finished easy handles kept for reuse, each a few kilobytes plus curl's
// buffers: beyond this many transfers at once, handles are made afresh.
constexpr std::size_t kMaxIdleEasyHandles = 16;

}  // namespace

struct CurlMulti::SocketWatch {
  SocketWatch(const boost::asio::any_io_executor& executor, curl_socket_t fd) : descriptor(executor, fd), fd(fd) {}

  boost::asio::posix::stream_descriptor descriptor;
  curl_socket_t fd;
  int wanted = CURL_POLL_NONE;
  bool awaiting_read = false;
  bool awaiting_write = false;
  bool removed = false;

  // Between two transfers on a pooled connection: nothing to wait for, but
  // the socket stays registered.
  void park() {
    wanted = CURL_POLL_NONE;
    boost::system::error_code ignored;
    descriptor.cancel(ignored);
  }

  // curl owns the socket and closes it, so the descriptor is released (never
  // closed) when curl stops using it.
  void release() {
    removed = true;
    boost::system::error_code ignored;
    descriptor.cancel(ignored);
    (void)descriptor.release();
  }

  // The socket is ours to close: closing through Asio unregisters it too.
  void close() {
    removed = true;
    boost::system::error_code ignored;
    descriptor.close(ignored);
  }
};

std::shared_ptr<CurlMulti> CurlMulti::create(boost::asio::any_io_executor executor,
                                             std::chrono::milliseconds idle_lifetime, std::function<void()> on_idle) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return nullptr;
  return std::make_shared<CurlMulti>(std::move(executor), multi, idle_lifetime, std::move(on_idle));
}

CurlMulti::CurlMulti(boost::asio::any_io_executor executor, CURLM* multi, std::chrono::milliseconds idle_lifetime,
                     std::function<void()> on_idle)
    : executor_(std::move(executor)), multi_(multi), timer_(executor_), idle_lifetime_(idle_lifetime),
      on_idle_(std::move(on_idle)), idle_timer_(executor_) {
  configure_multi();
}

void CurlMulti::configure_multi() {
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  // curl's own default ties the pool to the transfers attached right now, so
  // a worker whose load dips for a moment closes connections it needs again a
  // millisecond later. Idle ones still close after their maximum age.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxPooledConnections);
}

CurlMulti::~CurlMulti() {
  // Stop watching before curl closes the pooled connections, so no descriptor
  // stays registered with the reactor after its socket is gone.
  shutting_down_ = true;
  for (auto& [fd, watch] : sockets_) watch->release();
  sockets_.clear();
  for (CURL* easy : idle_easy_) curl_easy_cleanup(easy);
  curl_multi_cleanup(multi_);
}

CURLMcode CurlMulti::add(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlMulti::on_open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlMulti::on_close_socket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  const CURLMcode code = curl_multi_add_handle(multi_, easy);
  if (code == CURLM_OK) {
    ++attached_;
    holding_idle_resources_ = true;
  }
  return code;
}

void CurlMulti::remove(CURL* easy) {
  curl_multi_remove_handle(multi_, easy);
  if (--attached_ > 0) return;
  idle_since_ = std::chrono::steady_clock::now();
  if (!idle_timer_armed_) arm_idle_timer(idle_since_ + idle_lifetime_);
}

// Armed when the last transfer ends and left alone when another starts: the
// timer checks on firing whether the handle really stayed idle.
void CurlMulti::arm_idle_timer(std::chrono::steady_clock::time_point at) {
  idle_timer_armed_ = true;
  idle_timer_.expires_at(at);
  idle_timer_.async_wait([self = weak_from_this()](boost::system::error_code ec) {
    if (ec) return;
    if (const auto multi = self.lock()) multi->on_idle_timer();
  });
}

void CurlMulti::on_idle_timer() {
  idle_timer_armed_ = false;
  if (shutting_down_ || attached_ > 0 || !holding_idle_resources_) return;
  const auto due = idle_since_ + idle_lifetime_;
  if (std::chrono::steady_clock::now() < due) {
    arm_idle_timer(due);
    return;
  }
  let_go_of_idle_resources();
}

void CurlMulti::let_go_of_idle_resources() {
  CURLM* fresh = curl_multi_init();
  if (fresh == nullptr) return;
  KG_DEBUG(Target::http, "no upstream transfers for {} ms: closing pooled connections", idle_lifetime_.count());
  // curl closes the pooled connections through on_close_socket, which
  // unregisters and closes their sockets; nothing else is watched when idle.
  shutting_down_ = true;
  curl_multi_cleanup(multi_);
  for (auto& [fd, watch] : sockets_) watch->release();
  sockets_.clear();
  connection_sockets_.clear();
  shutting_down_ = false;
  multi_ = fresh;
  configure_multi();
  timer_deadline_.reset();
  for (CURL* easy : idle_easy_) curl_easy_cleanup(easy);
  idle_easy_.clear();
  idle_easy_.shrink_to_fit();
  setup_cache_.clear();
  holding_idle_resources_ = false;
  if (on_idle_) on_idle_();
}

CURL* CurlMulti::take_easy() {
  if (idle_easy_.empty()) return curl_easy_init();
  CURL* easy = idle_easy_.back();
  idle_easy_.pop_back();
  return easy;
}

void CurlMulti::give_back_easy(CURL* easy) {
  if (easy == nullptr) return;
  if (idle_easy_.size() >= kMaxIdleEasyHandles) {
    curl_easy_cleanup(easy);
    return;
  }
  curl_easy_reset(easy);
  idle_easy_.push_back(easy);
}

int CurlMulti::on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) {
  return static_cast<CurlMulti*>(self)->watch_socket(socket, what);
}

int CurlMulti::on_timer(CURLM*, long timeout_ms, void* self) {
  static_cast<CurlMulti*>(self)->set_timer(timeout_ms);
  return 0;
}

curl_socket_t CurlMulti::on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd == CURL_SOCKET_BAD) return fd;
  auto& multi = *static_cast<CurlMulti*>(self);
  // A watch left under this number would be for a socket closed behind our
  // back; its registration died with it.
  if (const auto stale = multi.sockets_.find(fd); stale != multi.sockets_.end()) {
    stale->second->release();
    multi.sockets_.erase(stale);
  }
  try {
    multi.connection_sockets_.insert(fd);
  } catch (const std::exception&) {
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
  return fd;
}

int CurlMulti::on_close_socket(void* self, curl_socket_t socket) {
  static_cast<CurlMulti*>(self)->close_socket(socket);
  return 0;
}

void CurlMulti::close_socket(curl_socket_t socket) {
  connection_sockets_.erase(socket);
  if (const auto found = sockets_.find(socket); found != sockets_.end()) {
    found->second->close();
    sockets_.erase(found);
    return;
  }
  ::close(socket);
}

int CurlMulti::watch_socket(curl_socket_t socket, int what) {
  if (shutting_down_) return 0;
  auto found = sockets_.find(socket);
  if (what == CURL_POLL_REMOVE) {
    if (found == sockets_.end()) return 0;
    if (connection_sockets_.contains(socket)) {
      found->second->park();  // curl tells us when it closes it
    } else {
      found->second->release();
      sockets_.erase(found);
    }
    return 0;
  }
  if (found == sockets_.end()) {
    try {
      found = sockets_.emplace(socket, std::make_shared<SocketWatch>(executor_, socket)).first;
    } catch (const std::exception& e) {
      KG_ERROR(Target::http, "cannot watch socket {}: {}", socket, e.what());
      return -1;
    }
  }
  found->second->wanted = what;
  arm(found->second);
  return 0;
}

void CurlMulti::arm(const std::shared_ptr<SocketWatch>& watch) {
  if ((watch->wanted & CURL_POLL_IN) != 0 && !watch->awaiting_read) await_readiness(watch, true);
  if ((watch->wanted & CURL_POLL_OUT) != 0 && !watch->awaiting_write) await_readiness(watch, false);
}

void CurlMulti::await_readiness(const std::shared_ptr<SocketWatch>& watch, bool readable) {
  using boost::asio::posix::descriptor_base;
  (readable ? watch->awaiting_read : watch->awaiting_write) = true;
  const auto wait_type = readable ? descriptor_base::wait_read : descriptor_base::wait_write;
  watch->descriptor.async_wait(wait_type, [self = weak_from_this(), watch, readable](boost::system::error_code ec) {
    (readable ? watch->awaiting_read : watch->awaiting_write) = false;
    const int poll_bit = readable ? CURL_POLL_IN : CURL_POLL_OUT;
    if (ec == boost::asio::error::operation_aborted || watch->removed) {
      // A wait cancelled by park() while curl wanted it again at once.
      if (!watch->removed && (watch->wanted & poll_bit) != 0) {
        if (const auto multi = self.lock()) multi->arm(watch);
      }
      return;
    }
    // curl may have lost interest while the wait was pending (a paused transfer).
    if ((watch->wanted & poll_bit) == 0) return;
    const auto multi = self.lock();
    if (!multi) return;
    multi->socket_action(watch->fd, ec ? CURL_CSELECT_ERR : (readable ? CURL_CSELECT_IN : CURL_CSELECT_OUT));
    if (!watch->removed) multi->arm(watch);
  });
}

void CurlMulti::set_timer(long timeout_ms) {
  if (shutting_down_) return;
  timer_deadline_.reset();
  if (timeout_ms < 0) return;  // an armed timer then fires to find nothing due
  if (timeout_ms == 0) {
    // "As soon as possible" is the common case on every request: a posted job
    // costs no timer re-arm (a system call each) on the event loop.
    boost::asio::post(executor_, [self = weak_from_this()] {
      if (const auto multi = self.lock(); multi && !multi->shutting_down_) multi->socket_action(CURL_SOCKET_TIMEOUT, 0);
    });
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  timer_deadline_ = deadline;
  if (timer_armed_ && timer_.expiry() <= deadline) return;
  arm_timer(deadline);
}

void CurlMulti::arm_timer(std::chrono::steady_clock::time_point deadline) {
  timer_armed_ = true;
  timer_.expires_at(deadline);  // cancels a wait for an earlier deadline
  timer_.async_wait([self = weak_from_this()](boost::system::error_code ec) {
    if (ec) return;
    if (const auto multi = self.lock()) multi->on_timer_expired();
  });
}

void CurlMulti::on_timer_expired() {
  timer_armed_ = false;
  if (shutting_down_ || !timer_deadline_) return;
  if (std::chrono::steady_clock::now() < *timer_deadline_) {
    arm_timer(*timer_deadline_);
    return;
  }
  timer_deadline_.reset();
  socket_action(CURL_SOCKET_TIMEOUT, 0);
}

void CurlMulti::socket_action(curl_socket_t socket, int events) {
  int running = 0;
  const CURLMcode code = curl_multi_socket_action(multi_, socket, events, &running);
  if (code != CURLM_OK) KG_WARN(Target::http, "curl_multi_socket_action failed: {}", curl_multi_strerror(code));
  report_finished();
}

void CurlMulti::report_finished() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* sink = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &sink);
    // on_done detaches the handle, which invalidates `message`: read it first.
    const CURLcode result = message->data.result;
    if (sink != nullptr) static_cast<TransferSink*>(sink)->on_done(result);
  }
}

}  // namespace keelgard::http
