/*
 * Gathers up to two replacements, each a slice of the client's body with its new text, and makes
 * both in one splice over the original bytes.
 */
#include "dialects/responses/request_writer.hpp"

#include <algorithm>
#include <vector>

#include "json/json_writer.hpp"

namespace keelgard::dialects::responses {

std::string write_request(std::string_view body, const ResponsesRequest& request, const routing::BodyOverrides& overrides) {
  std::vector<Replacement> replacements;
  if (overrides.model) {
    std::string model;
    json::append_escaped(model, *overrides.model);
    replacements.push_back({request.model_value, std::move(model)});
  }
  // A body without input has no slice to replace, so the kept positions go unused. For a text
  // input, kept {0} puts the same bytes back, while {} or {1} gives an empty list.
  if (overrides.kept && request.input_value) {
    const auto& kept = *overrides.kept;
    // A text input is one item: sent as it is, or not at all.
    std::string input = !request.input_is_text ? kept_list(body, request.item_values, kept)
                        : std::find(kept.begin(), kept.end(), 0) != kept.end()
                            ? std::string(request.input_value->of(body))
                            : std::string("[]");
    replacements.push_back({*request.input_value, std::move(input)});
  }
  return splice(body, replacements);
}

}  // namespace keelgard::dialects::responses
