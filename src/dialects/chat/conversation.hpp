#pragma once
// A chat conversation as routing reads it: the kind of task its last user
// message asks for, its messages as sized items, and the local cut of it.

#include <cstdint>
#include <span>
#include <vector>

#include "dialects/chat/chat_request.hpp"
#include "intent/truncation.hpp"
#include "types/intent.hpp"

namespace keelgard::dialects::chat {

// The keyword classifier on the last user message: its text parts read in
// place, a line feed between two, as text_content() would join them.
types::IntentClassification classify_fast(std::span<const ChatMessage> messages);

// Role and text size of each message.
std::vector<intent::SizedMessage> sized_messages(std::span<const ChatMessage> messages);

// Every system message (never shortened), then the most recent run of other
// messages that fits twice `budget` bytes less the system texts, each charged
// its text size plus 200, starting at a user message. Empty when nothing at
// all survives.
std::vector<ChatMessage> truncate_for_local(std::span<const ChatMessage> messages, std::uint64_t budget);

}  // namespace keelgard::dialects::chat
