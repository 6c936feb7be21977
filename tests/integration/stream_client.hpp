#pragma once
// A test client that reads a streamed answer as it arrives, on a thread of its
// own: a test can wait until a given text has reached the client, and can
// make the client leave in the middle of the body.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "support/curl_fetch.hpp"

namespace keelgard::testing {

class StreamClient {
 public:
  // Starts the request at once. With `leave_after` set, the client drops the
  // transfer (closing its connection) as soon as the body holds that text.
  explicit StreamClient(FetchRequest request, std::string leave_after = "");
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
  std::size_t on_body(const char* data, std::size_t size);
  static std::size_t on_body_thunk(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t on_header_thunk(char* data, std::size_t size, std::size_t count, void* user);

  std::string leave_after_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  FetchResponse response_;
  std::thread thread_;
};

}  // namespace keelgard::testing
