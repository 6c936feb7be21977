/*
 * Turns a span of chat messages into what the intent code works on: the text of the last user
 * message for the keyword classifier, and pairs of role and size for the truncation. Text is
 * viewed or measured in place rather than joined, and whole messages are copied only for those the
 * truncation keeps.
 */
#include "dialects/chat/conversation.hpp"

#include <string_view>
#include <variant>

#include "intent/fast_classifier.hpp"

namespace keelgard::dialects::chat {

types::IntentClassification classify_fast(std::span<const ChatMessage> messages) {
  const ChatMessage* last_user = nullptr;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == MessageRole::User) {
      last_user = &*it;
      break;
    }
  }
  // Lower-casing never empties a text, so emptiness is judged on the original.
  if (last_user == nullptr || last_user->content.empty()) return intent::FastClassifier::no_user_text();
  const auto& content = last_user->content;
  if (const auto* text = std::get_if<MessageContent::Text>(&content.value))
    return intent::FastClassifier::classify_text(*text);
  // The views point into the caller's messages and hold only as long as they do. A list of images
  // alone is not empty(), so it gets past the check above and is classified with no texts.
  std::vector<std::string_view> texts;
  for (const auto& part : std::get<MessageContent::Parts>(content.value)) {
    if (const auto* text = std::get_if<ContentPart::Text>(&part.value)) texts.push_back(text->text);
  }
  return intent::FastClassifier::classify_parts(texts);
}

std::vector<intent::SizedMessage> sized_messages(std::span<const ChatMessage> messages) {
  std::vector<intent::SizedMessage> sized;
  sized.reserve(messages.size());
  for (const auto& message : messages) sized.push_back(intent::SizedMessage{message.role, message.content.text_size()});
  return sized;
}

std::vector<ChatMessage> truncate_for_local(std::span<const ChatMessage> messages, std::uint64_t budget) {
  // The cut is decided on roles and sizes alone and comes back as indexes, which fit only this
  // same span.
  const auto kept = intent::kept_for_local(sized_messages(messages), budget);
  std::vector<ChatMessage> result;
  result.reserve(kept.size());
  for (const std::size_t i : kept) result.push_back(messages[i]);
  return result;
}

}  // namespace keelgard::dialects::chat
