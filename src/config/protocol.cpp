#include <array>
#include <utility>

#include "config/config.hpp"

namespace keelgard::config {
namespace {

constexpr std::array<std::pair<Protocol, std::string_view>, 3> kNames = {{
    {Protocol::chat, "chat"},
    {Protocol::responses, "responses"},
    {Protocol::messages, "messages"},
}};

}  // namespace

std::string_view protocol_name(Protocol protocol) {
  for (const auto& [value, name] : kNames) {
    if (value == protocol) return name;
  }
  return {};
}

std::optional<Protocol> protocol_named(std::string_view name) {
  for (const auto& [value, known] : kNames) {
    if (known == name) return value;
  }
  return std::nullopt;
}

}  // namespace keelgard::config
