/*
 * Builds the complete bytes of the canned HTTP answers, so that a caller only has to write them to
 * a socket. The fixed answers are function-local statics: the first call builds them and later
 * calls return the same string, which therefore outlives a pending write. Stream pieces are built
 * per call because each holds its own send time. A stream is the head once, then the chunks from
 * index 0 to last, in order.
 */
#include "fake_replies.hpp"

#include <fmt/format.h>

namespace keelgard::bench {
namespace {

constexpr std::size_t kCompletionBodyBytes = 600;

std::string completion_body() {
  constexpr std::string_view head =
      R"({"id":"chatcmpl-bench000000000000000000000000","object":"chat.completion","created":1700000000,)"
      R"("model":"gpt-4o-2024-08-06","system_fingerprint":"fp_bench","choices":[{"index":0,"message":)"
      R"({"role":"assistant","content":")";
  constexpr std::string_view tail =
      R"(","refusal":null},"logprobs":null,"finish_reason":"stop"}],)"
      R"("usage":{"prompt_tokens":512,"completion_tokens":96,"total_tokens":608}})";
  constexpr std::string_view words = "The tradeoff is between latency and memory. ";
  std::string content;
  // Adding one character at a time makes the whole body stop at exactly 600 bytes, even in
  // mid-word. The filler has no quotes or backslashes, so it needs no JSON escaping.
  while (head.size() + content.size() + tail.size() < kCompletionBodyBytes)
    content += words[content.size() % words.size()];
  return std::string(head) + content + std::string(tail);
}

// The length is in hex and leaves out the framing line ends: the 14 bytes of the [DONE] event are
// announced as "e". Empty data would produce the zero-length chunk that ends a body.
std::string chunked(std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

}  // namespace

const std::string& completion_reply() {
  static const std::string reply = [] {
    const std::string body = completion_body();
    return fmt::format(
        "HTTP/1.1 200 OK\r\n"
        "content-type: application/json\r\n"
        "x-request-id: req_bench\r\n"
        "x-ratelimit-remaining-requests: 4999\r\n"
        "x-ratelimit-remaining-tokens: 799000\r\n"
        "content-length: {}\r\n\r\n{}",
        body.size(), body);
  }();
  return reply;
}

const std::string& stream_head() {
  static const std::string head =
      "HTTP/1.1 200 OK\r\n"
      "content-type: text/event-stream\r\n"
      "cache-control: no-cache\r\n"
      "x-request-id: req_bench\r\n"
      "x-ratelimit-remaining-requests: 4999\r\n"
      "x-ratelimit-remaining-tokens: 799000\r\n"
      "transfer-encoding: chunked\r\n\r\n";
  return head;
}

std::string stream_chunk(int index, int last, std::int64_t sent_ns) {
  constexpr std::string_view prefix =
      R"(data: {"id":"chatcmpl-bench","object":"chat.completion.chunk","created":1700000000,"model":"gpt-4o",)";
  if (index < last) {
    // Both copies of the send time are followed by a non-digit, a space or a brace, which the
    // client's scanner needs to know the number is complete.
    return chunked(fmt::format(R"({}"choices":[{{"index":0,"delta":{{"content":"{} token{} "}},)"
                               R"("finish_reason":null}}],{}{}}})"
                               "\n\n",
                               prefix, sent_ns, index, kSentField, sent_ns));
  }
  // The usage event counts as a token too: last = 19 gives 20 completion tokens and 532 in total.
  const std::string event =
      fmt::format(R"({}"choices":[],"usage":{{"prompt_tokens":512,"completion_tokens":{},"total_tokens":{}}},{}{}}})"
                  "\n\n",
                  prefix, last + 1, 512 + last + 1, kSentField, sent_ns);
  return chunked(event) + chunked("data: [DONE]\n\n") + "0\r\n\r\n";
}

const std::string& not_found_reply() {
  static const std::string reply = "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n";
  return reply;
}

}  // namespace keelgard::bench
