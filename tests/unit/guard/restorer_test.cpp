#include "guard/restorer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keelgard::guard {
namespace {

class RestorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    redaction_.add("aws_access_key", "AKIAEXAMPLEVALUE0001");
    redaction_.add("aws_access_key", "AKIAEXAMPLEVALUE0002");
    // The tenth and more share the first's beginning: "_1" may be "_10".
    for (int i = 3; i <= 10; ++i) redaction_.add("aws_access_key", "AKIAEXAMPLEVALUE00" + std::to_string(i + 10));
  }

  // The text fed in the given pieces.
  std::string streamed(const std::vector<std::string>& pieces) {
    Restorer restorer(redaction_);
    std::string out;
    for (const auto& piece : pieces) restorer.feed(piece, out);
    restorer.finish(out);
    return out;
  }

  Redaction redaction_;
};

TEST_F(RestorerTest, RestoresWholeText) {
  EXPECT_EQ(Restorer::restored(redaction_, R"({"content":"key KEELGARD_SECRET_aws_access_key_2."})"),
            R"({"content":"key AKIAEXAMPLEVALUE0002."})");
  EXPECT_EQ(Restorer::restored(redaction_, "KEELGARD_SECRET_aws_access_key_10 KEELGARD_SECRET_aws_access_key_1"),
            "AKIAEXAMPLEVALUE0020 AKIAEXAMPLEVALUE0001");
}

TEST_F(RestorerTest, EverySplitOfTheStreamGivesTheSameText) {
  const std::string text =
      R"(data: {"arguments":"{\"cmd\":\"aws --key KEELGARD_SECRET_aws_access_key_1 KEELGARD_SECRET_aws_access_key_10\"}"}\n\n)";
  const std::string expected = Restorer::restored(redaction_, text);
  ASSERT_NE(expected.find("AKIAEXAMPLEVALUE0001 AKIAEXAMPLEVALUE0020"), std::string::npos);
  for (std::size_t a = 0; a <= text.size(); ++a) {
    for (std::size_t b = a; b <= text.size(); b += 7) {
      EXPECT_EQ(streamed({text.substr(0, a), text.substr(a, b - a), text.substr(b)}), expected) << a << "," << b;
    }
  }
}

TEST_F(RestorerTest, LookalikesAndUnknownPlaceholdersPassUnchanged) {
  for (const std::string text : {"KEELGARD_SECRET_", "KEELGARD_SECRET_github_token_1", "KEELGARD_SECRET_aws_access_key_",
                                 "KEELGARD_SECRE", "KEELGARD KEELGARD_SECRET_aws_access_key_9x", ""}) {
    EXPECT_EQ(streamed({text}), Restorer::restored(redaction_, text)) << text;
    std::vector<std::string> bytes;
    for (const char c : text) bytes.emplace_back(1, c);
    EXPECT_EQ(streamed(bytes), Restorer::restored(redaction_, text)) << text;
  }
  EXPECT_EQ(streamed({"KEELGARD_SECRET_aws_access_key_"}), "KEELGARD_SECRET_aws_access_key_");
}

TEST_F(RestorerTest, KeepsBackNoMoreThanAPlaceholder) {
  Restorer restorer(redaction_);
  std::string out;
  restorer.feed("plain text then KEELGARD_SECRET_aws_acc", out);
  EXPECT_EQ(out, "plain text then ");
  restorer.feed("ess_key_2 done", out);
  EXPECT_EQ(out, "plain text then AKIAEXAMPLEVALUE0002 done");
}

}  // namespace
}  // namespace keelgard::guard
