#include <array>

#include "config/config.hpp"

namespace keelgard::config {
namespace {

constexpr std::array<ProtocolSettings, 3> kProtocols = {{
    {Protocol::chat, "chat"},
    {Protocol::messages, "messages", &LlmConfig::messages_endpoint, "llm.messages_endpoint",
     &LocalServerConfig::messages_endpoint, "messages_endpoint"},
    {Protocol::responses, "responses", &LlmConfig::responses_endpoint, "llm.responses_endpoint",
     &LocalServerConfig::responses_endpoint, "responses_endpoint"},
}};

const ProtocolSettings* settings_of(Protocol protocol) {
  for (const auto& entry : kProtocols) {
    if (entry.protocol == protocol) return &entry;
  }
  return nullptr;
}

}  // namespace

std::span<const ProtocolSettings> protocol_settings() { return kProtocols; }

std::string_view protocol_name(Protocol protocol) {
  const auto* entry = settings_of(protocol);
  return entry ? entry->name : std::string_view();
}

std::optional<Protocol> protocol_named(std::string_view name) {
  for (const auto& entry : kProtocols) {
    if (entry.name == name) return entry.protocol;
  }
  return std::nullopt;
}

std::optional<std::string_view> LocalServerConfig::endpoint_for(Protocol protocol) const {
  const auto* entry = settings_of(protocol);
  if (!entry) return std::nullopt;
  if (!entry->server_endpoint) return endpoint;
  const auto& own = this->*(entry->server_endpoint);
  if (!own) return std::nullopt;
  return *own;
}

std::optional<std::string_view> LlmConfig::endpoint_for(Protocol protocol) const {
  const auto* entry = settings_of(protocol);
  if (!entry) return std::nullopt;
  if (!entry->own_endpoint) return endpoint;
  const auto& own = this->*(entry->own_endpoint);
  if (!own) return std::nullopt;
  return *own;
}

}  // namespace keelgard::config
