// Messages bodies from the network: reading one must never crash, a refusal
// is a 400 that says what is wrong, the fast checking pass takes no text the
// full parser refuses, and a body that is accepted can be sent
// on: unchanged it is the client's bytes, and with overrides it is valid JSON
// that reads back to the overridden view. The cut to the local budget keeps a
// recent run that opens at a user turn without tool results.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "dialects/messages/request_reader.hpp"
#include "dialects/messages/request_writer.hpp"
#include "intent/truncation.hpp"
#include "fuzz/support/fuzz_check.hpp"
#include "json/json_validation.hpp"
#include "support/json_parser_verdict.hpp"

namespace {

using keelgard::fuzz::check;
using keelgard::fuzz::fail;
namespace dialects = keelgard::dialects;
namespace messages = keelgard::dialects::messages;

// One reader for every input, as a worker keeps one for every request.
messages::RequestReader& long_lived_reader() {
  static messages::RequestReader reader;
  return reader;
}

void check_same_outcome(const std::expected<messages::MessagesRequest, dialects::Rejection>& reused,
                        const std::expected<messages::MessagesRequest, dialects::Rejection>& fresh) {
  check(reused.has_value() == fresh.has_value(), "a reused reader and a fresh one disagree on acceptance");
  if (reused) {
    const auto read_part = [](const keelgard::routing::RoutingView& view) {
      return std::tie(view.model, view.stream, view.last_user_text, view.pinned_size, view.conversation);
    };
    check(read_part(reused->view) == read_part(fresh->view), "a reused reader and a fresh one read different views");
  } else if (reused.error() != fresh.error()) {
    fail("a reused reader and a fresh one refuse differently", reused.error().message + " | " + fresh.error().message);
  }
}

void check_written(std::string_view body, const messages::MessagesRequest& request,
                   const std::vector<std::size_t>& kept) {
  const std::string written = messages::write_request(body, request, {"local-model", kept});
  keelgard::json::JsonValidator validator;
  if (const auto valid = validator.validate(written); !valid)
    fail("the written request is not valid JSON", valid.error() + ": " + written);
  const auto again = messages::read_messages_request(written);
  if (!again) fail("the written request does not read back", again.error().message + ": " + written);
  check(again->view.model == "local-model", "the written request lost the model override", written);
  check(again->view.pinned_size == request.view.pinned_size, "the written request changed the system text", written);
  check(again->view.stream == request.view.stream, "the written request changed the stream flag", written);
  std::vector<keelgard::intent::SizedMessage> expected;
  for (const std::size_t i : kept) expected.push_back(request.view.conversation[i]);
  check(again->view.conversation == expected, "the written request holds other messages than those kept", written);
}

void check_cut(const keelgard::routing::RoutingView& view, std::uint64_t budget) {
  const auto kept = keelgard::intent::kept_for_local(view.conversation, budget, view.pinned_size);
  if (kept.empty()) return;
  const auto& opener = view.conversation[kept.front()];
  check(opener.role == keelgard::types::MessageRole::User && !opener.answers_earlier, "the kept conversation opens at a turn that cannot");
  for (std::size_t i = 1; i < kept.size(); ++i) check(kept[i] == kept[i - 1] + 1, "the kept messages are not one run");
  check(kept.back() + 1 == view.conversation.size(), "the kept run does not end at the newest message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (keelgard::json::JsonValidator::checks_out(body)) {
    check(keelgard::testing::parser_accepts(body), "one checking pass takes a text the parser refuses", body);
  }
  const auto reused = long_lived_reader().read(body);
  const auto fresh = messages::read_messages_request(body);
  check_same_outcome(reused, fresh);
  if (!fresh) {
    check(fresh.error().status == 400, "a refusal that is not a 400");
    check(!fresh.error().message.empty(), "a refusal without a message");
    return 0;
  }
  check(messages::write_request(body, *fresh, {}) == body, "without overrides the body is not the client's");

  const std::size_t count = fresh->view.conversation.size();
  std::vector<std::size_t> all(count);
  for (std::size_t i = 0; i < count; ++i) all[i] = i;
  check_written(body, *fresh, all);
  std::vector<std::size_t> every_other;
  for (std::size_t i = count % 2; i < count; i += 2) every_other.push_back(i);
  check_written(body, *fresh, every_other);

  for (const std::uint64_t budget : {0ULL, 100ULL, 1000ULL, 6144ULL, 1ULL << 40}) check_cut(fresh->view, budget);
  return 0;
}
