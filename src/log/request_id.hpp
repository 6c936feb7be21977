#pragma once
// The request a log line is written for. A request's code runs on a worker
// thread in stretches between its waits, interleaved with other requests';
// each stretch runs inside a RequestIdScope, so every line logged in it can
// name its request without the id being passed to each log call.

#include <cstdint>
#include <string>

namespace keelgard::log {

// 0 is no request.
using RequestId = std::uint64_t;

// The id of the request whose code this thread is running; 0 outside any.
RequestId current_request_id() noexcept;

// Marks the calling thread as running `id`'s code until it ends; scopes nest.
class RequestIdScope {
 public:
  explicit RequestIdScope(RequestId id) noexcept;
  ~RequestIdScope();
  RequestIdScope(const RequestIdScope&) = delete;
  RequestIdScope& operator=(const RequestIdScope&) = delete;

 private:
  RequestId previous_;
};

// Appends `id` as it is written in log lines: 16 lower-case hex digits.
void append_request_id(std::string& out, RequestId id);

}  // namespace keelgard::log
