/*
 * Checks which messages truncate_for_local keeps when a conversation has to fit a budget. Each
 * test message repeats one tag letter, so a result can be compared as a short string such as "SV".
 * System messages are kept and come first; after them follows the newest unbroken run of other
 * messages that fits, starting at a user message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialects/chat/conversation.hpp"

namespace keelgard::dialects::chat {
namespace {

using types::MessageRole;

// A message whose text is `size` copies of its tag letter, so results can be
// compared by tag.
ChatMessage msg(MessageRole role, char tag, std::size_t size) {
  ChatMessage m;
  m.role = role;
  m.content = MessageContent{std::string(size, tag)};
  return m;
}

std::string tags(const std::vector<ChatMessage>& messages) {
  std::string out;
  // A message without text shows up as a dash, so it still takes a place in the result and the
  // first character of an empty string is never read.
  for (const auto& m : messages) out.push_back(m.content.text_content().empty() ? '-' : m.content.text_content()[0]);
  return out;
}

// The second user message is tagged V, not U, so the two user messages can be told apart in the
// result.
const ChatMessage S = msg(MessageRole::System, 'S', 100);
const ChatMessage U1 = msg(MessageRole::User, 'U', 1000);
const ChatMessage A1 = msg(MessageRole::Assistant, 'A', 500);
const ChatMessage U2 = msg(MessageRole::User, 'V', 300);

struct TruncateCase {
  const char* name;
  std::vector<ChatMessage> messages;
  std::uint64_t budget;
  std::string kept;  // tags of the result, in order
};

class TruncateForLocal : public testing::TestWithParam<TruncateCase> {};

TEST_P(TruncateForLocal, KeepsSystemAndRecentRunFromUser) {
  const auto& c = GetParam();
  const auto result = truncate_for_local(c.messages, c.budget);
  EXPECT_EQ(tags(result), c.kept);
  for (const auto& m : result) {  // copies, not altered
    // The search compares whole messages, so a kept message with shortened text or another role
    // would fail here even if its tag were right.
    EXPECT_NE(std::find(c.messages.begin(), c.messages.end(), m), c.messages.end());
  }
}

// With 200 bytes of overhead per message, a budget of 150 admits 300 bytes: 100 of text fits, 101
// does not. At budget 1000 the limit is 2000: S costs 300, V 500 and A 700, together 1500, and U
// would add 1200, so the walk stops there. A is then dropped because the run may not begin with an
// assistant message, leaving "SV". The walk does not skip an oversized message to reach an older
// small one. System messages use up the allowance but are kept even when they exceed it.
INSTANTIATE_TEST_SUITE_P(
    Conversations, TruncateForLocal,
    testing::Values(
        TruncateCase{"walk_stops_then_leading_assistant_dropped", {S, U1, A1, U2}, 1000, "SV"},
        TruncateCase{"everything_fits", {S, U1, A1, U2}, 2000, "SUAV"},
        TruncateCase{"exact_fit_is_taken", {msg(MessageRole::User, 'U', 100)}, 150, "U"},
        TruncateCase{"one_byte_over_is_not", {msg(MessageRole::User, 'U', 101)}, 150, ""},
        TruncateCase{"last_message_too_large_no_system", {msg(MessageRole::User, 'U', 5000)}, 1000, ""},
        TruncateCase{"last_message_too_large_with_system", {S, msg(MessageRole::User, 'U', 5000)}, 1000, "S"},
        TruncateCase{"system_exceeds_allowance", {msg(MessageRole::System, 'S', 3000), msg(MessageRole::User, 'U', 1)},
                     1000, "S"},
        TruncateCase{"older_message_that_would_fit_is_not_taken",
                     {msg(MessageRole::User, 'a', 1), msg(MessageRole::User, 'b', 2000), msg(MessageRole::User, 'c', 10)},
                     1000, "c"},
        TruncateCase{"trailing_assistant_kept", {U2, A1}, 1000, "VA"},
        TruncateCase{"no_user_message", {S, A1, msg(MessageRole::Tool, 'T', 5)}, 10000, "S"},
        TruncateCase{"zero_budget_no_system", {U2}, 0, ""},
        TruncateCase{"empty_conversation", {}, 1000, ""},
        TruncateCase{"system_in_middle_moves_to_front",
                     {S, U2, msg(MessageRole::System, 'Z', 10), A1}, 1000, "SZVA"},
        TruncateCase{"huge_budget_saturates", {S, U1, A1, U2}, ~std::uint64_t{0}, "SUAV"}),
    [](const testing::TestParamInfo<TruncateCase>& info) { return std::string(info.param.name); });

TEST(TruncateForLocal, SizesMultiPartContentByItsText) {
  ChatMessage parts;
  parts.role = MessageRole::User;
  // The 10000-byte image URL would break either budget if it were counted, so the test passes only
  // when images cost nothing.
  parts.content = MessageContent{MessageContent::Parts{
      ContentPart{ContentPart::Text{std::string(50, 'p')}},
      ContentPart{ContentPart::ImageUrl{ImageUrl{std::string(10000, 'x'), std::nullopt}}},
      ContentPart{ContentPart::Text{std::string(49, 'q')}}}};
  // 50 + 1 + 49 = 100 bytes of text, 300 with the overhead: fits 150, not 149.
  EXPECT_EQ(truncate_for_local(std::vector{parts}, 150).size(), 1U);
  EXPECT_TRUE(truncate_for_local(std::vector{parts}, 149).empty());
}

}  // namespace
}  // namespace keelgard::dialects::chat
