#pragma once
// One streamed chat completion, timed from the client's side: a fresh
// connection, the request written, then the body read as it arrives. Each
// event's send time (written by the fake upstream) is subtracted from the
// moment the read that completed it returned.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_replies.hpp"

namespace keelgard::bench {

struct StreamRequest {
  std::uint16_t port = 0;  // on 127.0.0.1
  std::string target = "/v1/chat/completions";
  std::string body;  // the JSON body, "stream": true
  // What each event's send time follows in the body (fake_replies.hpp).
  std::string_view sent_marker = kSentField;
};

struct StreamTiming {
  bool ok = false;
  std::string failure;             // why not ok: a network error or a status with the start of the body
  std::int64_t first_byte_ns = 0;  // request written -> first body byte
  std::int64_t total_ns = 0;       // request written -> end of the body
  std::vector<std::int64_t> event_delays_ns;  // fake upstream's send -> arrival here, per event
};

// `on_first_byte` runs once when the first body byte arrives.
boost::asio::awaitable<StreamTiming> time_one_stream(const StreamRequest& request,
                                                     const std::function<void()>& on_first_byte);

// The body of a streamed request that a proxy sends to its remote path:
// a remote model and a question that no fast-local rule takes.
std::string stream_request_body(int chunks, std::int64_t delay_us);
// The same question as a Messages request, as Claude Code sends it.
inline constexpr const char* kMessagesTarget = "/v1/messages?beta=true";
std::string messages_stream_request_body(int chunks, std::int64_t delay_us);
// The same question as a streamed Responses request naming the local model,
// for a proxy that translates it for a chat-only local server. Translation
// drops the pacing keys: the fake's defaults pace it.
inline constexpr const char* kResponsesTarget = "/v1/responses";
std::string responses_stream_request_body(std::string_view local_model);

}  // namespace keelgard::bench
