#pragma once
// Cutting a conversation down to what the local model can take, estimated
// from text sizes without a tokenizer; and the model label of a request.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/message_role.hpp"

namespace keelgard::intent {

// A conversation item as truncation sees it, whatever its wire format.
struct SizedMessage {
  // System items are always kept and their size is taken from the allowance
  // first; other roles compete for what is left.
  types::MessageRole role = types::MessageRole::User;
  std::size_t size = 0;  // bytes of the text the model reads
  // A user item that answers earlier items (a Messages turn of tool results)
  // cannot open the kept conversation: a result without its call is refused.
  bool answers_earlier = false;

  bool operator==(const SizedMessage&) const = default;
};

// The same cut as positions, for every wire format: the indices of the kept
// items in the order they are sent (system items first). `pinned_size` is
// text sent with every attempt outside the items (Messages' top-level
// system), charged like the system items. The run of other items is moved
// forward to its first user item that does not answer earlier ones. Empty
// when nothing at all survives; system items alone count as a conversation.
std::vector<std::size_t> kept_for_local(std::span<const SizedMessage> items, std::uint64_t budget,
                                        std::uint64_t pinned_size = 0);

// The budget a conversation is cut to before it goes local: three quarters
// of the local context, leaving room for the answer.
std::uint64_t local_budget(std::size_t max_context);

}  // namespace keelgard::intent
