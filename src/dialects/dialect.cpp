/*
 * Holds the behaviour shared by all dialects, computed from the routing view each one supplies.
 */
#include "dialects/dialect.hpp"

#include <numeric>

namespace keelgard::dialects {

std::size_t Dialect::body_size_estimate() const {
  const routing::RoutingView& view = routing_view();
  // The initial value sets the type of the sum, hence the cast. Pinned 5 with items 10 and 20
  // gives 35.
  return std::accumulate(view.conversation.begin(), view.conversation.end(), static_cast<std::size_t>(view.pinned_size),
                         [](std::size_t total, const intent::SizedMessage& item) { return total + item.size; });
}

void Dialect::read_as_chat_if_wanted(const config::Config& config, bool local_only,
                                     const routing::HeaderLookup& header) {
  if (translates_to_chat() && routing::wants_chat_reading(config, routing_view(), local_only, header)) {
    read_as_chat();
  }
}

}  // namespace keelgard::dialects
