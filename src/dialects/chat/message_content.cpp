/*
 * Gets the text out of message content that is either one string or a list of parts.
 * text_content() and text_size() walk the parts by the same rule, so the size can reserve the
 * exact buffer, and a change to how parts are joined has to be made in both.
 */
#include <algorithm>

#include "dialects/chat/chat_request.hpp"
#include "types/overloaded.hpp"

namespace keelgard::dialects::chat {

std::string MessageContent::text_content() const {
  return std::visit(types::Overloaded{
                        [](const Text& text) { return text; },
                        [this](const Parts& parts) {
                          std::string out;
                          out.reserve(text_size());
                          bool first = true;
                          for (const auto& part : parts) {
                            const auto* text = std::get_if<ContentPart::Text>(&part.value);
                            if (text == nullptr) continue;
                            // A flag rather than a test for empty output: parts "" and "a" give a
                            // line feed and "a", the 1 + 2 - 1 = 2 bytes that text_size() counts.
                            if (!first) out.push_back('\n');
                            out.append(text->text);
                            first = false;
                          }
                          return out;
                        },
                    },
                    value);
}

std::size_t MessageContent::text_size() const {
  return std::visit(types::Overloaded{
                        [](const Text& text) { return text.size(); },
                        [](const Parts& parts) {
                          std::size_t size = 0;
                          std::size_t texts = 0;
                          for (const auto& part : parts) {
                            const auto* text = std::get_if<ContentPart::Text>(&part.value);
                            if (text == nullptr) continue;
                            size += text->text.size();
                            ++texts;
                          }
                          // Without the zero case a list of images would compute 0 + 0 - 1 and
                          // wrap around.
                          return texts == 0 ? 0 : size + texts - 1;  // one line feed between neighbours
                        },
                    },
                    value);
}

bool MessageContent::contains(std::string_view pattern) const {
  if (const auto* text = std::get_if<Text>(&value)) return text->find(pattern) != std::string::npos;
  // Joined first, so a pattern holding a line feed can match across two parts.
  return text_content().find(pattern) != std::string::npos;
}

bool MessageContent::empty() const {
  return std::visit([](const auto& v) { return v.empty(); }, value);
}

}  // namespace keelgard::dialects::chat
