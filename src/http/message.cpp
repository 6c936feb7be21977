/*
 * Keeps headers in a list, lowering names on entry and finding them by linear scan.
 */
#include "http/message.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace keelgard::http {

void Headers::add(std::string_view name, std::string_view value) {
  std::string lowered(name);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), text::ascii_lower);
  entries_.push_back(Header{std::move(lowered), std::string(value)});
}

std::optional<std::string_view> Headers::find(std::string_view name) const {
  // The first entry added wins; the view returned points into it and owns nothing.
  for (const auto& h : entries_)
    if (text::equals_ignoring_ascii_case(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

}  // namespace keelgard::http
