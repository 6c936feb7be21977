#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1 (port 0) for tests, serving on a
// thread of its own. Each request is recorded and answered by a Script: a
// status, headers and a body sent as chunks (content-length or chunked),
// optionally paced by delays or by the test releasing chunks one at a time,
// then ended normally, cut off, or held open. It also notes when the client
// closes a connection. Every wait is bounded.
//
//   FakeUpstream up;
//   up.respond_with([](const RecordedRequest&) { return Script::json(200, R"({"ok":true})"); });
//   ... post to up.url("/v1/chat/completions") ...
//   auto request = up.wait_for_request();

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace keelgard::testing {

inline constexpr std::chrono::milliseconds kWaitLimit{5'000};

struct RecordedRequest {
  std::string method;
  std::string target;
  http::Headers headers;  // names in lower case, in arrival order
  std::string body;
  std::size_t connection = 0;  // index of the accepted connection that carried it, from 0
};

enum class Framing { content_length, chunked };

enum class Ending {
  complete,   // the body ends properly; the connection stays open for the next request
  cut_off,    // the connection is closed before the announced body is complete
  hold_open,  // after the chunks nothing more is sent until the client leaves
};

struct Script {
  std::vector<unsigned> informational;  // interim 1xx heads sent before the real one
  unsigned status = 200;
  std::vector<http::Header> headers;  // sent as given; the framing header is added
  std::vector<std::string> chunks;    // the body, written piece by piece
  Framing framing = Framing::content_length;
  std::chrono::milliseconds chunk_delay{0};  // pause before every chunk but the first
  bool gated = false;   // every chunk waits for FakeUpstream::release_chunks
  bool answer = true;   // false: read the request, then send nothing at all
  Ending ending = Ending::complete;

  static Script json(unsigned status, std::string body);
  static Script text(unsigned status, std::string content_type, std::string body);
  // A chunked text/event-stream body, one chunk per event text.
  static Script event_stream(std::vector<std::string> events, std::chrono::milliseconds delay = {});
  // Never answers; the connection stays open until the client gives up.
  static Script silent();
};

using Responder = std::function<Script(const RecordedRequest&)>;

class FakeUpstream {
 public:
  FakeUpstream();
  // Listens on `port` of 127.0.0.1: a server that comes back where one was down.
  explicit FakeUpstream(std::uint16_t port);
  FakeUpstream(const FakeUpstream&) = delete;
  FakeUpstream& operator=(const FakeUpstream&) = delete;
  ~FakeUpstream();

  // The responder runs on the server's thread. Default: 200 with an empty body.
  void respond_with(Responder responder);
  void respond_with(Script script);
  // From now on, answers as soon as a request's head is in, reads none of its
  // body (the recorded body is empty) and closes the connection after the
  // answer, as a server refusing a request at its head does.
  void answer_at_head(bool at_head);

  std::uint16_t port() const;
  std::string url(std::string_view path = "") const;

  std::vector<RecordedRequest> requests() const;
  // Waits until request number `index` (from 0) has arrived and returns it.
  std::optional<RecordedRequest> wait_for_request(std::size_t index = 0, std::chrono::milliseconds limit = kWaitLimit);
  // Waits until the client has closed connection number `connection`.
  ::testing::AssertionResult wait_for_connection_closed(std::size_t connection,
                                                        std::chrono::milliseconds limit = kWaitLimit);
  std::size_t connections_accepted() const;

  // Lets `count` more chunks of gated scripts be sent.
  void release_chunks(std::size_t count = 1);
  // Chunks (and their bytes) handed to the socket so far, over all connections.
  std::size_t chunks_sent() const;
  std::uint64_t body_bytes_sent() const;
  // Request body bytes read so far, over all requests, counted as they
  // arrive (a request is recorded only once its whole body is in).
  std::uint64_t request_body_bytes_received() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed again).
std::uint16_t closed_port();

}  // namespace keelgard::testing
