#pragma once
// Cutting a conversation down to what the local model can take, estimated
// from text sizes without a tokenizer; and the model label of a request.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/chat_request.hpp"

namespace keelgard::intent {

// Every system message (never shortened), then the most recent run of other
// messages that fits twice `budget` bytes less the system texts, each charged
// its text size plus 200, starting at a user message. Empty when nothing at
// all survives.
std::vector<types::ChatMessage> truncate_for_local(std::span<const types::ChatMessage> messages, std::uint64_t budget);

// The budget a conversation is cut to before it goes local: three quarters
// of the local context, leaving room for the answer.
std::uint64_t local_budget(std::size_t max_context);

// The label under which a request is resolved, logged and counted: the model
// name as given.
std::string modified_model_name(std::string_view model);

}  // namespace keelgard::intent
