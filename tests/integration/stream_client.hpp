#pragma once
// A test client that reads a streamed answer as it arrives, on a thread of its
// own: a test can wait until a given text has reached the client, and can
// make the client leave in the middle of the body.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/curl_fetch.hpp"

namespace keelgard::testing {

// A request body that a test hands to a StreamClient piece by piece while the
// request runs: each piece goes out as soon as it is given, with no length
// announced (chunked on HTTP/1.1). Meanwhile the client's upload is paused,
// and its transfer goes on (its time limit included).
class BodyFeed {
 public:
  void send(std::string piece);
  void finish();
  // The client's side: up to `size` bytes, 0 at the end, or nothing yet.
  std::optional<std::size_t> take(char* into, std::size_t size);

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> pieces_;
  std::size_t offset_ = 0;  // into the first piece
  bool finished_ = false;
};

class StreamClient {
 public:
  // Starts the request at once. With `leave_after` set, the client drops the
  // transfer (closing its connection) as soon as the body holds that text.
  // With `feed`, the request body comes from it instead of `request.body`.
  explicit StreamClient(FetchRequest request, std::string leave_after = "", std::shared_ptr<BodyFeed> feed = nullptr);
  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;
  ~StreamClient();

  // Waits (bounded) until the body received so far contains `text`.
  ::testing::AssertionResult wait_for_body(const std::string& text,
                                           std::chrono::milliseconds limit = std::chrono::seconds(5));
  std::string body_so_far() const;
  // Waits for the transfer to end and gives its outcome.
  FetchResponse finish();

 private:
  void run(FetchRequest request);
  CURLcode perform_with_feed(CURL* easy);
  std::size_t on_body(const char* data, std::size_t size);
  static std::size_t on_body_thunk(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t on_header_thunk(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t on_read_thunk(char* data, std::size_t size, std::size_t count, void* user);

  std::string leave_after_;
  std::shared_ptr<BodyFeed> feed_;
  bool upload_paused_ = false;  // the client thread's own
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  FetchResponse response_;
  std::thread thread_;
};

}  // namespace keelgard::testing
