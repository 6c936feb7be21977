/*
 * Keeps one table of the known request formats and answers lookups from it, by enum value or by
 * name. Each row also holds member pointers to the format's own endpoint field, so the
 * endpoint_for methods of LlmConfig and LocalServerConfig share one template, and validation can
 * loop over the rows.
 */
#include <array>

#include "config/config.hpp"

namespace keelgard::config {
namespace {

// The chat row stops after its name: the member pointers it leaves out are what endpoint_in tests
// for to fall back to the plain endpoint.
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

// Chat's endpoint is the server's `endpoint`; another format's is its own
// key, when it is set.
template <class Server>
std::optional<std::string_view> endpoint_in(const Server& server, std::optional<std::string> Server::*own) {
  // The view returned points into the server's own string, so it must not outlive that object or a
  // change to the field.
  if (!own) return server.endpoint;
  const auto& value = server.*own;
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

std::span<const ProtocolSettings> protocol_settings() { return kProtocols; }

std::string_view protocol_name(Protocol protocol) {
  const auto* entry = settings_of(protocol);
  return entry ? entry->name : std::string_view();
}

// The match is exact: "chat" is found, "Chat" gives nullopt.
std::optional<Protocol> protocol_named(std::string_view name) {
  for (const auto& entry : kProtocols) {
    if (entry.name == name) return entry.protocol;
  }
  return std::nullopt;
}

std::optional<std::string_view> LocalServerConfig::endpoint_for(Protocol protocol) const {
  const auto* entry = settings_of(protocol);
  if (!entry) return std::nullopt;
  return endpoint_in(*this, entry->server_endpoint);
}

std::optional<std::string_view> LlmConfig::endpoint_for(Protocol protocol) const {
  const auto* entry = settings_of(protocol);
  if (!entry) return std::nullopt;
  return endpoint_in(*this, entry->own_endpoint);
}

}  // namespace keelgard::config
