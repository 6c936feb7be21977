#pragma once
// The client's own bytes for the messages of a chat-completion body, kept for
// the messages that writing again would give back byte for byte: compact,
// modelled keys in the order the writer uses, strings escaped the way it
// escapes them, no nulls, nothing it would drop. A long conversation is
// mostly such messages; handing them on as they came spares decoding and
// re-escaping text the service never changes.

#include <cstddef>
#include <string_view>
#include <vector>

namespace keelgard::dialects::chat {

struct MessageSources {
  // One entry per message of the request, in order; empty where the message
  // has to be written out. Views into the body that was read: valid while
  // that body lives, unchanged.
  std::vector<std::string_view> messages;

  // The bytes of message `index`, or empty.
  std::string_view message(std::size_t index) const {
    return index < messages.size() ? messages[index] : std::string_view();
  }
};

}  // namespace keelgard::dialects::chat
