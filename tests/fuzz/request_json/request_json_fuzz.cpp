// Request bodies from the network: reading one must never crash, a refusal
// must be a 400 or a 422, the fast checking pass takes no text the full
// parser refuses, and a body that is accepted must survive the trip
// upstream: written back out it is valid JSON that reads back to the same
// request, and writing that again gives the same text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_check.hpp"
#include "dialects/chat/request_reader.hpp"
#include "dialects/chat/request_writer.hpp"
#include "json/json_validation.hpp"
#include "support/json_parser_verdict.hpp"

namespace {

using keelgard::fuzz::check;
using keelgard::fuzz::fail;
namespace json = keelgard::json;
namespace dialects = keelgard::dialects;

// One reader for every input, as a worker keeps one for every request: state
// left behind by an earlier body must not change how a later one reads.
dialects::chat::ChatRequestReader& long_lived_reader() {
  static dialects::chat::ChatRequestReader reader;
  return reader;
}

void check_same_outcome(const std::expected<dialects::chat::ChatCompletionRequest, dialects::chat::ReadFailure>& reused,
                        const std::expected<dialects::chat::ChatCompletionRequest, dialects::chat::ReadFailure>& fresh) {
  check(reused.has_value() == fresh.has_value(), "a reused reader and a fresh one disagree on acceptance");
  if (reused) {
    check(*reused == *fresh, "a reused reader and a fresh one read different requests");
  } else {
    if (reused.error() != fresh.error())
      fail("a reused reader and a fresh one refuse differently", reused.error().detail + " | " + fresh.error().detail);
  }
}

void check_refusal(const dialects::chat::ReadFailure& failure) {
  const unsigned status = failure.status();
  check(status == 400 || status == 422, "a refusal that is neither 400 nor 422");
  check(failure.kind == dialects::chat::ReadFailure::Kind::Syntax ? status == 400 : status == 422,
        "the status does not match the kind of failure");
  check(!failure.body().empty(), "a refusal without an answer text");
}

void check_round_trip(const dialects::chat::ChatCompletionRequest& request) {
  const std::string written = dialects::chat::to_json(request);
  json::JsonValidator validator;
  const auto valid = validator.validate(written);
  if (!valid) fail("the written request is not valid JSON", valid.error() + ": " + written);

  const auto again = dialects::chat::read_chat_completion_request(written);
  if (!again) fail("the written request does not read back", again.error().body() + ": " + written);
  check(*again == request, "the written request reads back as a different request", written);
  check(dialects::chat::to_json(*again) == written, "writing the re-read request gives different text", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  // Requests are read in one checking pass; it must never take a text that
  // the full parser refuses.
  if (json::JsonValidator::checks_out(body)) {
    check(keelgard::testing::parser_accepts(body), "one checking pass takes a text the parser refuses", body);
  }
  const auto reused = long_lived_reader().read(body);
  const auto fresh = dialects::chat::read_chat_completion_request(body);
  check_same_outcome(reused, fresh);
  if (!fresh) {
    check_refusal(fresh.error());
    return 0;
  }
  check_round_trip(*fresh);
  return 0;
}
