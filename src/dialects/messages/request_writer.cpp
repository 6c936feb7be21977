/*
 * Collects at most two replacements, one for the model value and one for the messages list, and
 * leaves it to splice to put them into the body; with no overrides the list is empty.
 */
#include "dialects/messages/request_writer.hpp"

#include <vector>

#include "json/json_writer.hpp"

namespace keelgard::dialects::messages {

std::string write_request(std::string_view body, const MessagesRequest& request, const routing::BodyOverrides& overrides) {
  std::vector<Replacement> replacements;
  if (overrides.model) {
    std::string model;
    json::append_escaped(model, *overrides.model);
    replacements.push_back({request.model_value, std::move(model)});
  }
  if (overrides.kept) {
    replacements.push_back({request.messages_value, kept_list(body, request.message_values, *overrides.kept)});
  }
  return splice(body, replacements);
}

}  // namespace keelgard::dialects::messages
