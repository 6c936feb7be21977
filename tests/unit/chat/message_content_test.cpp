/*
 * Checks how MessageContent presents plain text and part lists as one string. A table compares
 * text_content, text_size and contains for each content, so the three must agree on the same
 * joined text; a separate test then covers matching across part borders, letter case and the
 * difference between empty content and content without text.
 */
#include <gtest/gtest.h>

#include "dialects/chat/chat_request.hpp"

namespace keelgard::dialects::chat {
namespace {

ContentPart text(std::string value) { return ContentPart{ContentPart::Text{std::move(value)}}; }
// The URL ends in x so that a search for "x" would succeed if image URLs were searched as text.
ContentPart image() { return ContentPart{ContentPart::ImageUrl{ImageUrl{"data:x", std::nullopt}}}; }

struct TextCase {
  const char* name;
  MessageContent content;
  std::string text;
};

class MessageContentText : public testing::TestWithParam<TextCase> {};

TEST_P(MessageContentText, JoinsTextPartsWithLineFeeds) {
  const auto& c = GetParam();
  EXPECT_EQ(c.content.text_content(), c.text);
  // The size must count the joining line feeds too: "a", an image and "b" give 3 bytes, not 2.
  EXPECT_EQ(c.content.text_size(), c.text.size());
  // The empty string is found in every content, even one with no parts or only images.
  EXPECT_TRUE(c.content.contains(""));
  EXPECT_TRUE(c.content.contains(c.text));
}

// Images add neither text nor a separator, so "a", image, "b" gives a single line feed. An empty
// text part still gets its separator, which is why "a" followed by "" ends in a line feed.
INSTANTIATE_TEST_SUITE_P(
    Contents, MessageContentText,
    testing::Values(TextCase{"plain", MessageContent{"error found"}, "error found"},
                    TextCase{"empty_plain", MessageContent{""}, ""},
                    TextCase{"empty_parts", MessageContent{MessageContent::Parts{}}, ""},
                    TextCase{"only_images", MessageContent{MessageContent::Parts{image(), image()}}, ""},
                    TextCase{"image_between_texts", MessageContent{MessageContent::Parts{text("a"), image(), text("b")}},
                             "a\nb"},
                    TextCase{"image_first_and_last",
                             MessageContent{MessageContent::Parts{image(), text("a"), text(""), image()}}, "a\n"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(MessageContentContains, IsExactAndCaseSensitive) {
  const MessageContent parts{MessageContent::Parts{text("a"), image(), text("b")}};
  // The match spans two parts, so contains has to behave as if the parts were already joined.
  EXPECT_TRUE(parts.contains("a\nb"));
  EXPECT_FALSE(parts.contains("ab"));
  const MessageContent lower{"error found"};
  EXPECT_FALSE(lower.contains("Error"));
  EXPECT_TRUE(lower.contains("or fo"));
  const MessageContent images{MessageContent::Parts{image()}};
  EXPECT_FALSE(images.contains("x"));
  // A list holding one image has no text but is not empty, whereas a plain empty string is.
  EXPECT_TRUE(images.empty() == false);
  EXPECT_TRUE(MessageContent{""}.empty());
}

}  // namespace
}  // namespace keelgard::dialects::chat
