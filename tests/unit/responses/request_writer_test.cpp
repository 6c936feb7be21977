// The body of an attempt: the client's bytes with only the model and the kept
// input items replaced.

#include "dialects/responses/request_writer.hpp"

#include <gtest/gtest.h>

#include "dialects/responses/request_reader.hpp"

namespace keelgard::dialects::responses {
namespace {

TEST(ResponsesWriter, ReplacesOnlyWhatTheOverridesName) {
  const std::string body =
      R"({ "input" : [{"role":"user","content":"a\u00e9"}, {"type":"reasoning","id":"r","summary":[]},)"
      "\n"
      R"({"role":"user","content":"b"}], "model":"gpt-5-codex", "x":1.50e+3, "tools":[{"type":"custom","name":"p"}] })";
  const auto request = read_responses_request(body);
  ASSERT_TRUE(request.has_value()) << request.error().message;

  struct Case {
    const char* name;
    routing::BodyOverrides overrides;
    std::string expected;
  };
  // In the last case item 1 is left out and index 9, past the three items, is ignored. Kept items
  // are joined by a bare comma, so the line break between them goes. The quotes in the model name
  // must come out escaped.
  const Case cases[] = {
      {"none", {}, body},
      {"model",
       {.model = "local-7b", .kept = std::nullopt},
       R"({ "input" : [{"role":"user","content":"a\u00e9"}, {"type":"reasoning","id":"r","summary":[]},)"
       "\n"
       R"({"role":"user","content":"b"}], "model":"local-7b", "x":1.50e+3, "tools":[{"type":"custom","name":"p"}] })"},
      {"model_and_kept",
       {.model = "local \"7b\"", .kept = std::vector<std::size_t>{0, 2, 9}},
       R"({ "input" : [{"role":"user","content":"a\u00e9"},{"role":"user","content":"b"}], "model":"local \"7b\"", )"
       R"("x":1.50e+3, "tools":[{"type":"custom","name":"p"}] })"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_request(body, *request, c.overrides), c.expected) << c.name;
}

TEST(ResponsesWriter, TextInputIsOneItem) {
  const std::string body = R"({"model":"m","input":"hello"})";
  const auto request = read_responses_request(body);
  ASSERT_TRUE(request.has_value());
  // Keeping item 0 leaves the string form as it is; keeping nothing turns it into an empty list,
  // not an empty string.
  EXPECT_EQ(write_request(body, *request, {.model = std::nullopt, .kept = std::vector<std::size_t>{0}}), body);
  EXPECT_EQ(write_request(body, *request, {.model = std::nullopt, .kept = std::vector<std::size_t>{}}),
            R"({"model":"m","input":[]})");
}

}  // namespace
}  // namespace keelgard::dialects::responses
