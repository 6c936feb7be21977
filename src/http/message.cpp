#include "http/message.hpp"

#include <algorithm>

namespace keelgard::http {
namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}
}  // namespace

void Headers::add(std::string_view name, std::string_view value) {
  std::string lowered(name);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
  entries_.push_back(Header{std::move(lowered), std::string(value)});
}

std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const auto& h : entries_)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

}  // namespace keelgard::http
