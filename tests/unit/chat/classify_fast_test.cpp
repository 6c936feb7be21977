/*
 * Pins down which rule classify_fast applies to a conversation, and with what intent, confidence
 * and reason text. Small builder functions make messages of a given role, holding either plain
 * text or a list of parts; the table at the end combines them into cases, and one parameterised
 * test runs classify_fast on each. Only the last user message is meant to count. Several rules can
 * match the same text, so a number of cases exist just to fix the order in which the rules are
 * tried.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialects/chat/conversation.hpp"

namespace keelgard::dialects::chat {
namespace {

using types::Intent;
using types::MessageRole;

// Takes the content by value and moves it into the message, so the same builder serves plain
// strings and part lists. Every other ChatMessage field keeps its default.
ChatMessage message(MessageRole role, MessageContent content) {
  ChatMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}
ChatMessage user(std::string text) { return message(MessageRole::User, MessageContent{std::move(text)}); }
ChatMessage assistant(std::string text) { return message(MessageRole::Assistant, MessageContent{std::move(text)}); }
ChatMessage system(std::string text) { return message(MessageRole::System, MessageContent{std::move(text)}); }
ContentPart text_part(std::string text) { return ContentPart{ContentPart::Text{std::move(text)}}; }
// The URL is just the data: prefix with nothing after it. That is enough here, because the cases
// need an image part to be present, not an image to decode.
ContentPart image_part() { return ContentPart{ContentPart::ImageUrl{ImageUrl{"data:", std::nullopt}}}; }

// Both reasons come with Unknown at 0.3, so the reason text alone tells a conversation without
// usable user text from one whose text matched no rule.
constexpr const char* kNoUser = "No user message found";
constexpr const char* kNoMatch = "No patterns matched, using default";

struct ClassifyCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<ChatMessage> messages;
  Intent intent;
  float confidence;
  const char* reason;
};

class ClassifyFast : public testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyFast, DecidesByFirstMatchingRule) {
  const auto& c = GetParam();
  const auto result = classify_fast(c.messages);
  EXPECT_EQ(types::intent_label(result.intent), types::intent_label(c.intent));
  // Exact comparison works because the table uses float literals: 0.8F equals the same float,
  // while the double 0.8 would not.
  EXPECT_EQ(result.confidence, c.confidence);
  EXPECT_EQ(result.reason, c.reason);
}

// Order matters where two rules fit: "fix the crash" is SimpleCode although "crash" suggests
// Debug, and "error in" is SimpleCode while a lone "error" is Debug. Matching is by substring, so
// "latest" contains "test" and gives Shell. An empty part list counts as no user message, but a
// lone image part counts as one that matches nothing. Text parts are joined by a line feed, so
// "who are" and "you" do not form "who are you". Lower-casing covers Unicode: the Kelvin sign
// U+212A becomes k, which completes "stack trace".
INSTANTIATE_TEST_SUITE_P(
    Messages, ClassifyFast,
    testing::Values(
        ClassifyCase{"no_messages", {}, Intent::Unknown, 0.3F, kNoUser},
        ClassifyCase{"only_system_and_assistant", {system("ls -la"), assistant("who are you")}, Intent::Unknown, 0.3F,
                     kNoUser},
        ClassifyCase{"empty_last_user_hides_earlier_one", {user("ls -la"), user("")}, Intent::Unknown, 0.3F, kNoUser},
        ClassifyCase{"empty_part_list",
                     {message(MessageRole::User, MessageContent{MessageContent::Parts{}})},
                     Intent::Unknown, 0.3F, kNoUser},
        ClassifyCase{"later_assistant_ignored", {user("hello"), assistant("ls -la")}, Intent::Unknown, 0.3F, kNoMatch},
        ClassifyCase{"earlier_user_ignored", {user("ls -la"), assistant("ok"), user("thanks")}, Intent::Unknown, 0.3F,
                     kNoMatch},
        ClassifyCase{"upper_case_shell", {user("Please LIST THE folders")}, Intent::Shell, 0.8F,
                     "Matched shell-related keywords"},
        ClassifyCase{"ls_alone", {user("ls")}, Intent::Unknown, 0.3F, kNoMatch},
        ClassifyCase{"ls_with_flag", {user("ls -la")}, Intent::Shell, 0.8F, "Matched shell-related keywords"},
        ClassifyCase{"meta", {user("Who are you?")}, Intent::Meta, 0.9F, "Matched meta-question keywords"},
        ClassifyCase{"meta_before_code", {user("what are your limitations")}, Intent::Meta, 0.9F,
                     "Matched meta-question keywords"},
        ClassifyCase{"test_inside_latest", {user("What is the latest version?")}, Intent::Shell, 0.8F,
                     "Matched shell-related keywords"},
        ClassifyCase{"fix_before_crash", {user("fix the crash")}, Intent::SimpleCode, 0.7F,
                     "Matched simple code keywords"},
        ClassifyCase{"error_in", {user("error in line 3")}, Intent::SimpleCode, 0.7F, "Matched simple code keywords"},
        ClassifyCase{"error_alone", {user("an error occurred")}, Intent::Debug, 0.75F, "Matched debug/error keywords"},
        ClassifyCase{"why_is_it", {user("Why is it slow")}, Intent::Debug, 0.75F, "Matched debug/error keywords"},
        ClassifyCase{"exception", {user("I got an exception")}, Intent::Debug, 0.75F, "Matched debug/error keywords"},
        ClassifyCase{"vision_before_exploration", {user("Explain this screenshot")}, Intent::Vision, 0.8F,
                     "Matched vision-related keywords"},
        ClassifyCase{"exploration", {user("explain the module")}, Intent::Exploration, 0.7F,
                     "Matched exploration/understanding keywords"},
        ClassifyCase{"review", {user("please audit this")}, Intent::Review, 0.7F, "Matched review/analysis keywords"},
        ClassifyCase{"architecture", {user("Refactor it")}, Intent::Architecture, 0.7F,
                     "Matched architecture/design keywords"},
        ClassifyCase{"image_part_alone",
                     {message(MessageRole::User, MessageContent{MessageContent::Parts{image_part()}})},
                     Intent::Unknown, 0.3F, kNoMatch},
        ClassifyCase{"parts_joined_by_line_feed",
                     {message(MessageRole::User, MessageContent{MessageContent::Parts{text_part("who are"), text_part("you")}})},
                     Intent::Unknown, 0.3F, kNoMatch},
        ClassifyCase{"parts_lower_cased",
                     {message(MessageRole::User,
                              MessageContent{MessageContent::Parts{image_part(), text_part("WHO ARE YOU")}})},
                     Intent::Meta, 0.9F, "Matched meta-question keywords"},
        ClassifyCase{"kelvin_sign_lower_cases_to_k", {user("stac\u212A trace please")}, Intent::Debug, 0.75F,
                     "Matched debug/error keywords"},
        ClassifyCase{"nothing_matches", {user("hello there")}, Intent::Unknown, 0.3F, kNoMatch}),
    [](const testing::TestParamInfo<ClassifyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keelgard::dialects::chat
