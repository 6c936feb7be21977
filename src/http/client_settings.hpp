#pragma once
// How the outbound clients behave: their time limits, how long they keep
// idle connections, and the bounds on what an answer may make them hold.
// The curl client and the plain HTTP/1.1 client take the same settings.

#include <chrono>
#include <cstddef>
#include <functional>

namespace keelgard::http {

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{10'000};  // 0 = library default
  std::chrono::milliseconds total_timeout{120'000};   // from sending until the whole body is read; 0 = none
  // A pooled connection unused this long is closed. Once the whole client has
  // carried no transfer for this long, its pool and kept handles are let go
  // and `on_idle` runs (on the client's executor).
  std::chrono::milliseconds idle_connection_lifetime{30'000};
  std::chrono::seconds tcp_keepalive{15};
  // A body read whole (`read_all`) larger than this fails as a body error
  // without being held; 0 = no limit. Streamed bodies are never held whole.
  std::size_t max_whole_body = 0;
  // An answer head past either bound fails the transfer at once as an
  // upstream error and closes its connection; 0 = no limit.
  std::size_t max_header_bytes = 0;
  std::size_t max_header_count = 0;
  std::function<void()> on_idle;
};

// A streamed body buffers at most this much (plus one network read of up to
// 16 KiB) for a reader that does not keep up; beyond it the transfer pauses.
inline constexpr std::size_t kBodyBufferLimit = 64 * 1024;

}  // namespace keelgard::http
