#pragma once
// The bytes the fake upstream answers with: a fixed non-streamed chat
// completion (built once, written as is) and the framed pieces of an event
// stream, each carrying the time it was sent.

#include <cstdint>
#include <string>
#include <string_view>

namespace keelgard::bench {

// Field name under which each streamed chunk carries its send time.
inline constexpr std::string_view kSentField = "\"bench_sent_ns\":";
// Each streamed chunk's text begins with its send time too: a proxy that
// rewrites the events (a Responses stream translated from chat) keeps the
// text and drops the field. In a chat chunk the time follows kContentText,
// in a translated Responses event kDeltaText; the last chunk, which carries
// only the usage, has no text.
inline constexpr std::string_view kContentText = "\"content\":\"";
inline constexpr std::string_view kDeltaText = "\"delta\":\"";

// The whole HTTP/1.1 answer to a non-streamed request: status line, headers
// (content type, request id, two rate-limit headers, length) and body.
const std::string& completion_reply();

// The head of a streamed answer, chunked transfer coding.
const std::string& stream_head();

// One event of the stream as an HTTP chunk; index counts from 0 and the event
// at index `last` carries the usage, followed by "[DONE]" and the final chunk.
std::string stream_chunk(int index, int last, std::int64_t sent_ns);

// The answer to anything that is not a chat completion.
const std::string& not_found_reply();

}  // namespace keelgard::bench
