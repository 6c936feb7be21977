#include "dialects/responses/request_writer.hpp"

#include <algorithm>
#include <array>

#include "json/json_writer.hpp"

namespace keelgard::dialects::responses {
namespace {

void append_kept_input(std::string& out, std::string_view body, const ResponsesRequest& request,
                       const std::vector<std::size_t>& kept) {
  if (request.input_is_text) {
    const bool keeps_it = std::find(kept.begin(), kept.end(), 0) != kept.end();
    out.append(keeps_it ? request.input_value->of(body) : std::string_view("[]"));
    return;
  }
  out.push_back('[');
  bool first = true;
  for (const std::size_t index : kept) {
    if (index >= request.item_values.size()) continue;
    if (!first) out.push_back(',');
    first = false;
    out.append(request.item_values[index].of(body));
  }
  out.push_back(']');
}

}  // namespace

std::string write_request(std::string_view body, const ResponsesRequest& request, const RequestOverrides& overrides) {
  enum class Part { model, input };
  struct Replacement {
    Slice at;
    Part part;
  };
  std::array<Replacement, 2> replacements{};
  std::size_t count = 0;
  if (overrides.model) replacements[count++] = {request.model_value, Part::model};
  if (overrides.kept && request.input_value) replacements[count++] = {*request.input_value, Part::input};
  std::sort(replacements.begin(), replacements.begin() + count,
            [](const Replacement& a, const Replacement& b) { return a.at.offset < b.at.offset; });

  std::string out;
  out.reserve(body.size() + (overrides.model ? overrides.model->size() + 2 : 0));
  std::size_t copied_to = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Replacement& replacement = replacements[i];
    out.append(body.substr(copied_to, replacement.at.offset - copied_to));
    if (replacement.part == Part::model) {
      json::append_escaped(out, *overrides.model);
    } else {
      append_kept_input(out, body, request, *overrides.kept);
    }
    copied_to = replacement.at.offset + replacement.at.length;
  }
  out.append(body.substr(copied_to));
  return out;
}

}  // namespace keelgard::dialects::responses
