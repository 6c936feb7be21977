#pragma once
// One libcurl multi handle driven by an Asio executor through curl's socket
// API: curl says which sockets to watch and when its timer runs out, Asio
// waits, and each readiness event goes back to curl. Its connection cache is
// the pool of the worker that owns it, and it keeps finished easy handles for
// the next transfers. Single-threaded: everything runs on the executor's
// thread, so there are no locks.
//
// curl opens and closes its connection sockets through us, so a pooled
// connection's socket stays registered with the event loop between requests
// (no register/unregister pair of system calls per request); a socket curl
// opens on its own is unregistered as soon as curl stops watching it.
//
// curl closes expired pooled connections only when a new transfer looks for
// one, so a multi handle that has carried nothing for the idle lifetime is
// replaced by a fresh one, which closes them, and the kept easy handles are
// freed.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "http/client/request_setup_cache.hpp"

namespace keelgard::http {

// Told by the multi handle when its transfer has finished.
class TransferSink {
 public:
  virtual void on_done(CURLcode result) = 0;

 protected:
  ~TransferSink() = default;
};

class CurlMulti : public std::enable_shared_from_this<CurlMulti> {
 public:
  // Null when curl cannot create a multi handle.
  static std::shared_ptr<CurlMulti> create(boost::asio::any_io_executor executor,
                                           std::chrono::milliseconds idle_lifetime, std::function<void()> on_idle = {});

  CurlMulti(boost::asio::any_io_executor executor, CURLM* multi, std::chrono::milliseconds idle_lifetime,
            std::function<void()> on_idle);
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;
  ~CurlMulti();

  // The easy handle's CURLOPT_PRIVATE must point at its TransferSink.
  CURLMcode add(CURL* easy);
  // Detaches a transfer; an unfinished one has its connection closed by curl.
  void remove(CURL* easy);

  // A kept easy handle, or a new one; null when curl cannot make one.
  CURL* take_easy();
  // Takes back a detached easy handle for a later transfer, its options reset.
  void give_back_easy(CURL* easy);

  const boost::asio::any_io_executor& executor() const { return executor_; }
  // Transfers added and not yet removed.
  std::size_t transfers_attached() const { return attached_; }
  // Checked URLs and built header lists of this worker's transfers.
  RequestSetupCache& setup_cache() { return setup_cache_; }

 private:
  struct SocketWatch;

  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int on_close_socket(void* self, curl_socket_t socket);

  int watch_socket(curl_socket_t socket, int what);
  void close_socket(curl_socket_t socket);
  void arm(const std::shared_ptr<SocketWatch>& watch);
  void await_readiness(const std::shared_ptr<SocketWatch>& watch, bool readable);
  void set_timer(long timeout_ms);
  void arm_timer(std::chrono::steady_clock::time_point deadline);
  void on_timer_expired();
  void socket_action(curl_socket_t socket, int events);
  void configure_multi();
  void arm_idle_timer(std::chrono::steady_clock::time_point at);
  void on_idle_timer();
  void let_go_of_idle_resources();
  void report_finished();

  boost::asio::any_io_executor executor_;
  CURLM* multi_;
  boost::asio::steady_timer timer_;
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
  std::unordered_set<curl_socket_t> connection_sockets_;  // opened through on_open_socket
  std::vector<CURL*> idle_easy_;
  // When curl wants to be called: the timer may be armed earlier than this
  // (it then re-arms for the rest), so moving the deadline later, or
  // dropping it, costs the event loop nothing.
  std::optional<std::chrono::steady_clock::time_point> timer_deadline_;
  bool shutting_down_ = false;
  bool timer_armed_ = false;

  std::size_t attached_ = 0;  // transfers added and not yet removed
  std::chrono::milliseconds idle_lifetime_;
  std::function<void()> on_idle_;
  boost::asio::steady_timer idle_timer_;
  std::chrono::steady_clock::time_point idle_since_;
  bool idle_timer_armed_ = false;
  bool holding_idle_resources_ = false;  // something to let go of since the last idle release
  RequestSetupCache setup_cache_;
};

}  // namespace keelgard::http
