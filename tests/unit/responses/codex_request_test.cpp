// The request the pinned Codex CLI really sends, read for routing: its last
// user words, no stored state, and the local context it needs. Its tool
// definitions and developer messages (about 42 KB) always travel, so a local
// model with a context of 16,384 tokens cannot take a turn at all, and one
// of 32,768 can.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dialects/responses/request_reader.hpp"

namespace keelgard::dialects::responses {
namespace {

using types::MessageRole;

std::string read_fixture() {
  std::ifstream in(std::string(KEELGARD_SOURCE_DIR) + "/tests/fixtures/responses/codex_exec_request.json",
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CodexRequest, ReadsForRoutingWithItsFixedPartAlwaysKept) {
  const std::string body = read_fixture();
  ASSERT_FALSE(body.empty()) << "the captured request is missing";
  const auto read = read_responses_request(body);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->view.last_user_text, "list the files in this directory");
  EXPECT_TRUE(read->view.stream);
  EXPECT_EQ(read->remote_state, std::nullopt);

  std::vector<std::size_t> system_items;
  std::vector<std::size_t> everything;
  for (std::size_t i = 0; i < read->view.conversation.size(); ++i) {
    everything.push_back(i);
    if (read->view.conversation[i].role == MessageRole::System) system_items.push_back(i);
  }
  ASSERT_EQ(system_items.size(), 5U) << "the tools item and four developer messages";
  EXPECT_EQ(intent::kept_for_local(read->view.conversation, intent::local_budget(16384), read->view.pinned_size),
            system_items)
      << "only the fixed part fits: no turn to send";
  EXPECT_EQ(intent::kept_for_local(read->view.conversation, intent::local_budget(32768), read->view.pinned_size),
            everything);
}

}  // namespace
}  // namespace keelgard::dialects::responses
