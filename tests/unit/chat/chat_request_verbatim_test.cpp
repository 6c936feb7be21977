// Messages handed on as the client sent them: the reader keeps a message's
// bytes only when writing it again would give those very bytes, so a body
// written with the kept bytes is the body written from the model, whatever
// the call overrides.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialects/chat/request_reader.hpp"
#include "dialects/chat/request_writer.hpp"

namespace keelgard::dialects::chat {
namespace {

struct VerbatimCase {
  const char* name;
  std::string message;  // one message as the client wrote it
  // When false, the reader must still accept the message; it just offers no bytes for it.
  bool kept;            // whether its bytes can be handed on
};

std::vector<VerbatimCase> cases() {
  return {
      {"plain", R"({"role":"user","content":"hi"})", true},
      {"the_writers_escapes", R"({"role":"assistant","content":"a \"q\" \\ \n\r\t\b\f \u0001 \u001f"})", true},
      {"raw_utf8", "{\"role\":\"user\",\"content\":\"caf\xC3\xA9 \xE2\x80\x94\"}", true},
      {"name_and_tool_call_id", R"({"role":"tool","content":"ok","name":"n","tool_call_id":"c1"})", true},
      {"extras_after_modelled_keys", R"({"role":"user","content":"x","cache":{"a": [1, 2]},"n":1e3})", true},
      {"white_space_between_tokens", R"({"role": "user","content":"x"})", false},
      {"white_space_before_the_end", R"({"role":"user","content":"x" })", false},
      {"keys_in_another_order", R"({"content":"x","role":"user"})", false},
      {"extra_before_modelled_key", R"({"role":"user","x":1,"content":"x"})", false},
      {"repeated_extra_key", R"({"role":"user","content":"x","k":1,"k":2})", false},
      {"escaped_modelled_key", R"({"r\u006fle":"user","content":"x"})", false},
      {"escaped_extra_key", R"({"role":"user","content":"x","\u006b":1})", false},
      {"escaped_role", R"({"role":"\u0075ser","content":"x"})", false},
      {"unicode_escape_of_a_letter", R"({"role":"user","content":"caf\u00e9"})", false},
      {"escaped_slash", R"({"role":"user","content":"a\/b"})", false},
      {"upper_case_hex", R"({"role":"user","content":"\u001F"})", false},
      {"long_form_of_a_short_escape", R"({"role":"user","content":"\u000a"})", false},
      {"escaped_quote_as_unicode", R"({"role":"user","content":"\u0022"})", false},
      {"null_name", R"({"role":"user","content":"x","name":null})", false},
      {"content_parts", R"({"role":"user","content":[{"type":"text","text":"x"}]})", false},
      {"tool_calls",
       R"({"role":"assistant","content":"","tool_calls":[{"id":"1","type":"function","function":{"name":"f","arguments":"{}"}}]})",
       false},
  };
}

TEST(ChatRequestVerbatim, KeepsExactlyTheMessagesThatWriteBackToTheirOwnBytes) {
  ChatRequestReader reader;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // The leading system message can always be kept, so it shows that an unsuitable neighbour does
    // not spoil the others.
    const std::string body = R"({"model":"m","messages":[{"role":"system","content":"s"},)" + c.message + "]}";
    MessageSources sources;
    const auto request = reader.read(body, &sources);
    ASSERT_TRUE(request) << request.error().detail;
    // There is one entry per message, kept or not, so positions in the sources match positions in
    // the request.
    ASSERT_EQ(sources.messages.size(), 2u);
    EXPECT_EQ(sources.message(0), R"({"role":"system","content":"s"})");
    // An empty text marks a message whose bytes are not kept.
    EXPECT_EQ(sources.message(1), c.kept ? c.message : "");
  }
}

TEST(ChatRequestVerbatim, WritesTheSameBytesWithOrWithoutTheClientsOwn) {
  std::string messages;
  for (const auto& c : cases()) messages += (messages.empty() ? "" : ",") + c.message;
  const std::string body = R"({"model":"gpt-4o","messages":[)" + messages + R"(],"temperature":0.5,"stream":true})";
  ChatRequestReader reader;
  MessageSources sources;
  const auto request = reader.read(body, &sources);
  ASSERT_TRUE(request) << request.error().detail;

  // Deliberately out of order, mixing kept messages (0, 3, 1) with ones that must be written from
  // the model (5 and 20), so a mix-up of positions shows in the output.
  const std::vector<std::size_t> some = {0, 3, 5, 1, 20};
  // Call 0 overrides nothing, 1 the model, 2 the message list, and 3 asks for stream usage through
  // the separate argument below.
  std::vector<routing::BodyOverrides> calls(4);
  calls[1].model = "local-model";
  calls[2].kept = some;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    const StreamUsage stream_usage = i == 3 ? StreamUsage::asked : StreamUsage::as_sent;
    EXPECT_EQ(to_json(*request, calls[i], stream_usage, &sources), to_json(*request, calls[i], stream_usage));
  }
}

// `other` describes one message while the request has two. The writer must then fall back to the
// model, or the text `other` could appear in the wrong body.
TEST(ChatRequestVerbatim, SourcesOfAnotherRequestAreNotUsed) {
  ChatRequestReader reader;
  MessageSources other;
  ASSERT_TRUE(reader.read(R"({"model":"m","messages":[{"role":"user","content":"other"}]})", &other));
  const auto request =
      reader.read(R"({"model":"m","messages":[{"role":"user","content":"one"},{"role":"user","content":"two"}]})");
  ASSERT_TRUE(request);
  EXPECT_EQ(to_json(*request, {}, StreamUsage::as_sent, &other), to_json(*request, {}));
}

}  // namespace
}  // namespace keelgard::dialects::chat
