/*
 * Runs one curl transfer on a thread of its own and shares what arrives with the test's thread.
 * The curl callbacks fill response_ under mutex_, and each new body piece wakes wait_for_body
 * through changed_. Without a feed, curl_easy_perform drives the transfer; with one, a multi
 * handle does, so that an upload can pause while the test has nothing to send. Status, HTTP
 * version and error are stored after the transfer has ended, so they can be relied on only once
 * finish() has joined the thread.
 */
#include "stream_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace keelgard::testing {
// Nobody is woken here: the transfer thread asks take() again at its next turn. A piece must not
// be empty, since take() would answer 0 for it and curl reads 0 as the end of the body.
void BodyFeed::send(std::string piece) {
  std::lock_guard lock(mutex_);
  pieces_.push_back(std::move(piece));
}

// Pieces queued before still go out, because take() looks at finished_ only when the queue is
// empty.
void BodyFeed::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
}

std::optional<std::size_t> BodyFeed::take(char* into, std::size_t size) {
  std::lock_guard lock(mutex_);
  if (pieces_.empty()) return finished_ ? std::optional<std::size_t>(0) : std::nullopt;
  const std::string& piece = pieces_.front();
  // One call never crosses into the next piece: with 10 bytes queued and room for 4, three calls
  // give 4, 4 and 2, and the last drops the piece.
  const std::size_t n = std::min(size, piece.size() - offset_);
  std::memcpy(into, piece.data() + offset_, n);
  offset_ += n;
  if (offset_ == piece.size()) {
    pieces_.pop_front();
    offset_ = 0;
  }
  return n;
}

StreamClient::StreamClient(FetchRequest request, std::string leave_after, std::shared_ptr<BodyFeed> feed)
    : leave_after_(std::move(leave_after)), feed_(std::move(feed)) {
  // Started in the body, when every member the thread uses through `this` has been built.
  thread_ = std::thread([this, request = std::move(request)]() mutable { run(std::move(request)); });
}

// Waits for the transfer to end and does not abort it, so a feed left unfinished can hold the test
// here until the request's time limit.
StreamClient::~StreamClient() {
  if (thread_.joinable()) thread_.join();
}

void StreamClient::run(FetchRequest request) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for its timeouts, which do not suit a transfer off the main
  // thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  if (feed_) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read_thunk);
    curl_easy_setopt(h, CURLOPT_READDATA, this);
    // -1 tells curl that the length is unknown.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{-1});
  } else {
    // curl keeps this pointer without copying the bytes; `request` lives until run() returns, past
    // the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (request.method != "GET" && request.method != "POST")
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                   request.version == HttpVersion::http1 ? static_cast<long>(CURL_HTTP_VERSION_1_1)
                                                         : static_cast<long>(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_thunk);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_thunk);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  // Zeroed so that an empty buffer means curl wrote no details and the general text for the code
  // is used. It must outlive the handle, which is released below.
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

  const CURLcode code = feed_ ? perform_with_feed(h) : curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  long version = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
  curl.reset();  // closes the connection before the test looks at the upstream
  {
    std::lock_guard lock(mutex_);
    if (code != CURLE_OK) response_.error = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    response_.status = status;
    response_.http_version = version == CURL_HTTP_VERSION_2_0 ? 2 : 11;
  }
  changed_.notify_all();
}

std::size_t StreamClient::on_body(const char* data, std::size_t size) {
  bool leave = false;
  {
    std::lock_guard lock(mutex_);
    // Appended before the check, so the text is found even when split over two calls, and the
    // piece that triggers leaving stays in the body.
    response_.body.append(data, size);
    leave = !leave_after_.empty() && response_.body.find(leave_after_) != std::string::npos;
  }
  changed_.notify_all();
  return leave ? 0 : size;  // a short count makes curl abort the transfer
}

std::size_t StreamClient::on_body_thunk(char* data, std::size_t size, std::size_t count, void* user) {
  return static_cast<StreamClient*>(user)->on_body(data, size * count);
}

// The transfer runs on a multi handle of its own, so that a paused upload
// can be resumed from this thread. It is resumed at every turn, news or not:
// curl (7.88) does not flush the last frames of an HTTP/2 upload while its
// sending side is paused, so a pause that lasted until the test gave more
// would hold back bytes the test counts as sent. A resumed upload with
// nothing new just pauses again.
CURLcode StreamClient::perform_with_feed(CURL* easy) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  curl_multi_add_handle(multi.get(), easy);
  int running = 1;
  while (running != 0) {
    if (upload_paused_) {
      // Cleared before resuming: if curl asks for data during the resume and finds none,
      // on_read_thunk sets the flag again, and clearing it afterwards would leave the upload
      // paused for good.
      upload_paused_ = false;
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
    curl_multi_perform(multi.get(), &running);
    // The 5 ms bound is what lets a newly fed piece be noticed without a wake-up.
    if (running != 0) curl_multi_poll(multi.get(), nullptr, 0, 5, nullptr);
  }
  CURLcode result = CURLE_OK;
  int queued = 0;
  // Read before the handle is removed, as removal invalidates its message.
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

std::size_t StreamClient::on_read_thunk(char* data, std::size_t size, std::size_t count, void* user) {
  auto& self = *static_cast<StreamClient*>(user);
  if (const auto taken = self.feed_->take(data, size * count)) return *taken;
  self.upload_paused_ = true;
  return CURL_READFUNC_PAUSE;
}

std::size_t StreamClient::on_header_thunk(char* data, std::size_t size, std::size_t count, void* user) {
  auto& self = *static_cast<StreamClient*>(user);
  const std::string line(data, size * count);
  std::lock_guard lock(self.mutex_);
  if (line.starts_with("HTTP/")) self.response_.headers.clear();  // a new head (after 100 Continue) replaces the last
  else if (auto header = parse_header_line(line)) self.response_.headers.push_back(std::move(*header));
  return size * count;
}

::testing::AssertionResult StreamClient::wait_for_body(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Text that has already arrived succeeds at once. The end of the transfer does not shorten the
  // wait: a body that ends without the text fails only after the full limit.
  if (changed_.wait_for(lock, limit, [&] { return response_.body.find(text) != std::string::npos; }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the client did not receive \"" << text << "\"; it has \"" << response_.body
                                       << "\"";
}

std::string StreamClient::body_so_far() const {
  std::lock_guard lock(mutex_);
  return response_.body;
}

// Can be called again; later calls find the thread joined and return the same response.
FetchResponse StreamClient::finish() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return response_;
}

}  // namespace keelgard::testing
