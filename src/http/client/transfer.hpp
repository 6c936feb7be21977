#pragma once
// One outbound request as a libcurl easy handle on a CurlMulti: its options,
// the response head as it arrives, and the body, either gathered whole or
// queued for a reader with backpressure (the transfer pauses while the queue
// is full). Waiters are woken through a timer, so a coroutine is never resumed
// from inside a curl callback.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "http/client/client.hpp"
#include "http/client/curl_multi.hpp"
#include "http/client/request_setup_cache.hpp"
#include "http/response_head.hpp"
#include "http/client_error.hpp"
#include "http/message.hpp"

namespace keelgard::http {

class Transfer final : public TransferSink {
 public:
  static std::expected<std::unique_ptr<Transfer>, ClientError> start(std::shared_ptr<CurlMulti> multi,
                                                                     const ClientSettings& settings, std::string url,
                                                                     const Headers& headers, std::string body);

  // A request sent as the caller's own client sent it: `method` as it is, and
  // the body (null: none) read from `upload` as it arrives.
  static std::expected<std::unique_ptr<Transfer>, ClientError> start_forward(std::shared_ptr<CurlMulti> multi,
                                                                             const ClientSettings& settings,
                                                                             std::string method, std::string url,
                                                                             const Headers& headers,
                                                                             std::shared_ptr<BodySource> upload);

  Transfer(std::shared_ptr<CurlMulti> multi, const ClientSettings& settings, std::string url, std::string body);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // Removes an unfinished transfer from the multi handle; curl then closes its
  // connection instead of returning it to the pool half-read. The easy handle
  // goes back to the multi handle for a later transfer.
  ~Transfer();

  // Suspends until something changes (head, data, end). False when the
  // awaiting coroutine was cancelled instead.
  boost::asio::awaitable<bool> wait_for_progress();

  bool head_complete() const { return head_.complete(); }
  bool finished() const { return finished_; }
  const std::optional<ClientError>& failure() const { return failure_; }
  unsigned status() const { return head_.status(); }
  // The complete head's headers, handed over once.
  Headers take_headers() { return head_.take_headers(); }

  // Next queued piece of the body, if any; resumes a paused transfer once the
  // queue has room again.
  std::optional<std::string> take_chunk();
  std::size_t buffered_bytes() const { return buffered_bytes_; }

  // Switches to gathering the whole body without limit (read_all).
  void gather_whole_body();
  std::string take_whole_body() { return std::move(whole_body_); }

  void on_done(CURLcode result) override;

 private:
  static std::expected<std::unique_ptr<Transfer>, ClientError> attach(std::unique_ptr<Transfer> transfer,
                                                                      const ClientSettings& settings,
                                                                      const Headers& headers);
  std::optional<ClientError> configure(const ClientSettings& settings, const Headers& headers);
  bool configure_upload();
  static std::size_t on_read(char* data, std::size_t size, std::size_t count, void* self);
  std::size_t supply_upload(char* data, std::size_t size);
  void resume_upload();
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self);
  std::size_t accept_body(const char* data, std::size_t size);
  void resume_if_room();
  bool refuse_oversized_body(std::size_t adding);
  std::size_t accept_head_line(std::string_view line);
  void notify();

  std::shared_ptr<CurlMulti> multi_;
  CURL* easy_;  // null when curl could not make one
  SharedHeaderList header_list_;
  std::string url_;
  std::string body_;  // curl reads the request body from here while sending
  // A forwarded request's method, and its body as it arrives; the upload's
  // sending side is paused while nothing has come.
  std::string method_;
  std::shared_ptr<BodySource> upload_;
  bool forwarding_ = false;
  bool upload_paused_ = false;
  bool upload_failed_ = false;
  // Held only by this transfer: a posted resumption finds it gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  char error_buffer_[CURL_ERROR_SIZE] = {};

  ResponseHeadParser head_;
  std::deque<std::string> queue_;
  std::size_t buffered_bytes_ = 0;
  bool gather_whole_ = false;
  std::string whole_body_;
  std::size_t max_whole_body_ = 0;  // 0: no limit
  bool paused_ = false;
  bool attached_ = false;
  bool finished_ = false;
  std::optional<ClientError> failure_;
  boost::asio::steady_timer wake_;
};

}  // namespace keelgard::http
