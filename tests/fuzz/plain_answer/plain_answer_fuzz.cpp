// Bytes from an untrusted upstream, through the plain client's answer reader
// as its exchange feeds it: the head first, the body as it is pulled, then
// the end of the stream. Beyond not crashing: how the bytes were cut into
// reads changes nothing (status, fields, body and failure are those of one
// read of everything), nothing is taken that was not offered, and the head
// never grows past its bound.
//
// Input layout: byte 0 is the size of the reads (0: everything at once); bit
// 0 of byte 1 makes it the answer to a HEAD request; the rest is the answer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_check.hpp"
#include "http/plain/answer_reader.hpp"

namespace {

namespace plain = keelgard::http::plain;
using keelgard::fuzz::check;

constexpr keelgard::http::HeadLimits kLimits{4096, 32};

struct Outcome {
  unsigned status = 0;
  std::vector<keelgard::http::Header> headers;
  std::string body;
  bool done = false;
  bool keeps = false;
  std::optional<plain::AnswerFault> fault;

  bool operator==(const Outcome&) const = default;
};

Outcome read(std::string_view wire, std::size_t step, bool head_request) {
  plain::AnswerReader reader(kLimits, head_request);
  Outcome out;
  std::string pending;
  for (std::size_t at = 0; at < wire.size() && !reader.fault() && !reader.done();) {
    const std::size_t n = step == 0 ? wire.size() : std::min(step, wire.size() - at);
    pending.append(wire.substr(at, n));
    at += n;
    if (!reader.head_complete()) {
      const std::size_t used = reader.take_head(pending);
      check(used <= pending.size(), "the head took more than it was offered");
      pending.erase(0, used);
      check(reader.head_complete() || reader.fault() || pending.size() <= kLimits.max_bytes,
            "a head past its bound is still being held");
    }
    if (reader.head_complete()) {
      const std::size_t before = out.body.size();
      const std::size_t used = reader.take_body(pending, out.body);
      check(used <= pending.size(), "the body took more than it was offered");
      check(out.body.size() - before <= used, "the body grew by more than it took");
      pending.erase(0, used);
    }
  }
  if (!reader.done() && !reader.fault()) reader.end_of_stream();
  out.done = reader.done();
  out.fault = reader.fault();
  check(!(out.done && out.fault), "an answer both done and failed");
  if (reader.head_complete()) {
    out.status = reader.status();
    check(out.status >= 200 && out.status <= 999, "a final head without a final status");
    const auto headers = reader.take_headers();
    out.headers.assign(headers.begin(), headers.end());
    check(out.body.size() == reader.body_received(), "the body's count differs from the body");
  }
  out.keeps = reader.keeps_connection();
  check(!out.keeps || out.done, "a connection kept before its answer was done");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t step = data[0];
  const bool head_request = (data[1] & 1) != 0;
  const std::string_view wire(reinterpret_cast<const char*>(data + 2), size - 2);
  const Outcome whole = read(wire, 0, head_request);
  if (step != 0) check(read(wire, step, head_request) == whole, "how the reads were cut changed the answer");
  return 0;
}
