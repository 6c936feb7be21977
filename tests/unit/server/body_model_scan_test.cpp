// Finding a body's top-level model from its first bytes: every body is fed
// whole, byte by byte and split at every place, which must all agree.

#include "server/body_model_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keelgard::server {
namespace {

using Result = BodyModelScan::Result;

struct Case {
  std::string body;
  Result result;
  std::string model;
};

// Feeds the body until the scan has decided, or until the body runs out, and returns what finish()
// says rather than the last feed(). A result reached early must therefore survive finish(). An
// empty body never enters the loop, so finish() alone decides it. The last piece may be shorter
// than the others, as substr stops at the end of the body.
Result scan_in_pieces(const std::string& body, std::size_t piece, std::string& model) {
  BodyModelScan scan;
  Result result = Result::need_more;
  for (std::size_t at = 0; at < body.size() && result == Result::need_more; at += piece)
    result = scan.feed(std::string_view(body).substr(at, piece));
  result = scan.finish();
  model = scan.model();
  return result;
}

TEST(BodyModelScan, FindsTheTopLevelModelHoweverTheBodyArrives) {
  const std::vector<Case> cases = {
      {R"({"model":"gpt-4o","input":"x"})", Result::found, "gpt-4o"},
      {" \r\n\t{ \"model\" : \"m\" }", Result::found, "m"},
      {R"({"input":["a","b\"}],{"],"n":2,"ok":true,"none":null,"neg":-1.5e3,"model":"late"})", Result::found, "late"},
      {R"({"options":{"model":"inner","list":[{"model":"deeper"}]},"model":"outer"})", Result::found, "outer"},
      {R"({"mo\u0064el":"escaped key"})", Result::found, "escaped key"},
      {R"({"model":"caf\u00e9 \"quoted\" \/ slash"})", Result::found, "caf\xc3\xa9 \"quoted\" / slash"},
      {R"({"model":"first","model":"second"})", Result::found, "first"},
      {R"({"models":"no","Model":"no","model_name":"no"})", Result::absent, ""},
      {R"({"input":{"model":"only nested"}})", Result::absent, ""},
      {R"({"model":42})", Result::absent, ""},
      {R"({"model":null})", Result::absent, ""},
      {R"({"model":["a"]})", Result::absent, ""},
      {R"([{"model":"in an array"}])", Result::absent, ""},
      {R"("model")", Result::absent, ""},
      {"model=gpt-4o&file=x", Result::absent, ""},
      {"", Result::absent, ""},
      {"{}", Result::absent, ""},
      {R"({"input":"never closed)", Result::absent, ""},
      {R"({"model":"bad \x escape"})", Result::absent, ""},
      {"{\"model\":\"control \x01 byte\"}", Result::absent, ""},
      {R"({"a" "model":"x"})", Result::absent, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Running to one past the size gives the empty body a single round with piece 1. The body "{}"
    // gets pieces of 1, 2 and 3, the last two both feeding it whole.
    for (std::size_t piece = 1; piece <= c.body.size() + 1; ++piece) {
      std::string model;
      EXPECT_EQ(scan_in_pieces(c.body, piece, model), c.result) << "pieces of " << piece;
      EXPECT_EQ(model, c.model) << "pieces of " << piece;
    }
  }
}

// The bytes after the model are never looked at: a body that breaks off
// (or goes on for ever) after it still names its model.
TEST(BodyModelScan, DecidesAsSoonAsTheModelIsRead) {
  BodyModelScan scan;
  EXPECT_EQ(scan.feed(R"({"model":"m)"), Result::need_more) << "the string could still go on";
  EXPECT_EQ(scan.feed(R"(x")"), Result::found);
  // Once decided, the scan must keep both its result and its model whatever it is fed, so the
  // model checked below is still "mx".
  EXPECT_EQ(scan.feed("garbage that is not JSON"), Result::found);
  EXPECT_EQ(scan.finish(), Result::found);
  EXPECT_EQ(scan.model(), "mx");
  BodyModelScan refused;
  EXPECT_EQ(refused.feed("[1,2"), Result::absent) << "not an object: known at the first byte";
}

}  // namespace
}  // namespace keelgard::server
