/*
 * Checks how an incoming chat body is accepted or refused, stage by stage: the declared content
 * type, then the JSON parse, then the fit to the request model. The parameterised suite feeds
 * header values to is_json_content_type, and the plain tests call extract_chat_request, which
 * gives either a request or a BodyRejection. The status tells the stages apart: 415 for the type,
 * 400 for the parse, 422 for the model.
 */
#include <gtest/gtest.h>

#include "dialects/chat/body_extraction.hpp"

namespace keelgard::dialects::chat {
namespace {

struct ContentTypeCase {
  const char* value;
  bool json;
};

class JsonContentType : public testing::TestWithParam<ContentTypeCase> {};

TEST_P(JsonContentType, Recognised) { EXPECT_EQ(is_json_content_type(GetParam().value), GetParam().json) << GetParam().value; }

// Case and outer blanks are ignored, and a `+json` suffix under `application` counts. Parameters
// must be well formed: `; charset` without a value turns down a header that would otherwise pass.
// The last two values put a control character and non-ASCII bytes into the subtype.
INSTANTIATE_TEST_SUITE_P(Values, JsonContentType,
                         testing::Values(ContentTypeCase{"application/json", true},
                                         ContentTypeCase{"Application/JSON", true},
                                         ContentTypeCase{"application/json; charset=utf-8", true},
                                         ContentTypeCase{"application/json;charset=\"utf-8\"", true},
                                         ContentTypeCase{"application/vnd.api+json", true},
                                         ContentTypeCase{"application/problem+JSON; q=1", true},
                                         ContentTypeCase{" application/json ", true},
                                         ContentTypeCase{"text/plain", false},
                                         ContentTypeCase{"text/json", false},
                                         ContentTypeCase{"application/jsonx", false},
                                         ContentTypeCase{"application/json+xml", false},
                                         ContentTypeCase{"application/json; charset", false},
                                         ContentTypeCase{"application", false},
                                         ContentTypeCase{"application/", false},
                                         ContentTypeCase{"", false},
                                         ContentTypeCase{"application/json\x01", false},
                                         ContentTypeCase{"application/js\xC3\xB6n", false}));

// The body is valid, so the content type alone can cause the refusal; an absent header and a wrong
// one must give the same answer.
TEST(ExtractChatRequest, RefusesBodiesNotDeclaredAsJson) {
  const std::string body = R"({"model":"m","messages":[]})";
  const BodyRejection expected{415, "Expected request with `Content-Type: application/json`"};
  EXPECT_EQ(extract_chat_request(std::nullopt, body).error(), expected);
  EXPECT_EQ(extract_chat_request("text/plain", body).error(), expected);
}

TEST(ExtractChatRequest, AnswersParseAndModelFailures) {
  auto malformed = extract_chat_request("application/json", "{");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().status, 400U);
  // The parser's own reason follows this prefix, so only the beginning is pinned.
  EXPECT_TRUE(malformed.error().body.starts_with("Failed to parse the request body as JSON: "));

  auto unfit = extract_chat_request("application/json", R"({"model":"m"})");
  ASSERT_FALSE(unfit);
  EXPECT_EQ(unfit.error(),
            (BodyRejection{422, "Failed to deserialize the JSON body into the target type: missing field `messages`"}));
}

TEST(ExtractChatRequest, GivesTheRequest) {
  // This test uses the overload that takes a caller's reader, unlike the calls above.
  ChatRequestReader reader;
  auto request = extract_chat_request("application/json; charset=utf-8",
                                      R"({"model":"m","messages":[{"role":"tool","content":"x"}]})", reader);
  ASSERT_TRUE(request) << request.error().body;
  EXPECT_EQ(request->model, "m");
  ASSERT_EQ(request->messages.size(), 1U);
  EXPECT_EQ(request->messages[0].role, MessageRole::Tool);
}

}  // namespace
}  // namespace keelgard::dialects::chat
